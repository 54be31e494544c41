// State and behaviour of the template editor: a name, texts, notes, a currency
// and lines, with no customer, number, dates or PDF. Templates stay on this
// device: their changes queue nothing for device sync.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { createTemplate, getTemplateWithItems, updateTemplate } from '../services/database'
import { itemRecords, linesFromItems, optionalText, text, useDocumentEditor } from './useDocumentEditor'

export function useTemplateEditor() {
  const router = useRouter()
  const shared = useDocumentEditor({ companyTaxRateForNewLines: false })
  const { state, currentUser } = shared
  const template = reactive({ editing: false, id: null as number | null, name: '', headerText: '', footerText: '', notes: '' })
  let openings = 0

  const canSave = computed(() => !state.saving && template.name !== '' && state.lines.length > 0)

  async function open(routeId: string | undefined): Promise<void> {
    const mine = ++openings
    shared.resetShared()
    Object.assign(template, { editing: false, id: null, name: '', headerText: '', footerText: '', notes: '' })
    const user = currentUser.value
    if (!user) return
    try {
      if (routeId !== undefined && routeId !== 'new') {
        await load(routeId, mine)
        return
      }
      const company = await shared.loadCompanyInfo(user.id)
      if (mine !== openings) return
      state.currency = company?.default_currency || 'EUR'
    } catch (error) {
      console.error('Failed to load template:', error)
    }
  }

  async function load(routeId: string, mine: number): Promise<void> {
    const id = Number(routeId)
    const stored = Number.isInteger(id) ? await getTemplateWithItems(id) : null
    if (mine !== openings) return
    if (!stored) {
      await router.replace('/templates')
      return
    }
    Object.assign(template, {
      editing: true,
      id: stored.id,
      name: text(stored.name),
      headerText: text(stored.header_text),
      footerText: text(stored.footer_text),
      notes: text(stored.notes),
    })
    state.currency = stored.currency || 'EUR'
    // Template items keep no line total: it is computed from the stored values.
    state.lines = linesFromItems(stored.items ?? [], true)
  }

  async function save(): Promise<void> {
    const user = currentUser.value
    if (!user || template.name === '' || state.lines.length === 0) return
    state.saving = true
    const storing = template.id !== null ? 'update' : 'create'
    const fields = {
      name: template.name,
      header_text: optionalText(template.headerText, storing),
      footer_text: optionalText(template.footerText, storing),
      notes: optionalText(template.notes, storing),
      currency: state.currency,
    }
    const items = itemRecords(state.lines).map(({ total: _total, ...item }) => item)
    try {
      if (template.id !== null) await updateTemplate({ id: template.id, ...fields, items })
      else await createTemplate({ ...fields, user_id: user.id }, items)
      await router.push('/templates')
    } catch (error) {
      console.error('Failed to save template:', error)
    } finally {
      state.saving = false
    }
  }

  return { ...shared, template, canSave, open, save }
}
