// State and behaviour of the template editor: a name, texts, notes, a currency
// and lines, with no customer, number, dates or PDF. Templates stay on this
// device: their changes queue nothing for device sync.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { createTemplate, getTemplateWithItems, updateTemplate } from '../services/templates'
import { itemRecords, linesFromItems, optionalText, text, useDocumentEditor } from './useDocumentEditor'
import { useNotification } from './useNotification'
import { failureReason, saveFailedText } from './failureText'

function blankTemplate() {
  return { editing: false, id: null as number | null, name: '', headerText: '', footerText: '', notes: '' }
}

export function useTemplateEditor() {
  const router = useRouter()
  const notify = useNotification()
  const shared = useDocumentEditor({ companyTaxRateForNewLines: false, what: 'template' })
  const { state, currentUser } = shared
  const template = reactive(blankTemplate())

  const canSave = computed(() => !state.saving && template.name !== '' && state.lines.length > 0)

  async function load(id: number, current: () => boolean): Promise<boolean> {
    const stored = await getTemplateWithItems(id)
    if (!stored || !current()) return Boolean(stored)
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
    return true
  }

  function open(routeId: string | undefined): Promise<void> {
    Object.assign(template, blankTemplate())
    return shared.openDocument(routeId, {
      listPath: '/templates',
      companyForStored: false,
      load,
      async fresh(_userId, company) {
        state.currency = company?.default_currency || 'EUR'
      },
    })
  }

  async function save(): Promise<void> {
    const user = currentUser.value
    if (!user || template.name === '' || state.lines.length === 0) return
    if (!shared.numbersReadable()) return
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
      notify.error(saveFailedText(failureReason(error)))
    } finally {
      state.saving = false
    }
  }

  return { ...shared, template, canSave, open, save }
}
