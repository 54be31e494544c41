import { describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import NewTemplateView from './NewTemplateView.vue'
import { collectNotifications, mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { i18n } from '../i18n'
import { useAuth } from '../composables/useAuth'
import { createTemplate } from '../services/templates'

const ctx = useScreenHost()
const messages = collectNotifications()

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  ctx.host.data.db
    .prepare("INSERT INTO company_info (uuid, user_id, tax_percentage, default_currency, created_at, updated_at) VALUES ('c', ?, 19, 'GBP', 't', 't')")
    .run(id)
  return id
}

const saveButton = (wrapper: VueWrapper) => wrapper.get('[data-test=save]')

describe('NewTemplateView', () => {
  it('starts empty in the company currency, adds lines at 0 % tax and saves once named', async () => {
    loggedIn()
    const { wrapper, router } = await mountScreen('/templates/new', NewTemplateView)
    expect((wrapper.get('[name=currency]').element as HTMLSelectElement).value).toBe('GBP')
    expect((wrapper.get('[name=footerText]').element as HTMLTextAreaElement).value).toBe('')
    expect(wrapper.find('[data-test=totals]').exists()).toBe(false)
    expect(saveButton(wrapper).attributes('disabled')).toBeDefined()
    await wrapper.get('[data-test=add-line]').trigger('click')
    expect((wrapper.get('input[name=taxRate]').element as HTMLInputElement).value).toBe('0')
    expect(saveButton(wrapper).attributes('disabled')).toBeDefined()
    await typeInto(wrapper, 'templateName', 'Monthly retainer')
    await wrapper.get('textarea[name=footerText]').setValue('Due {due_date}')
    await saveButton(wrapper).trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/templates')
    expect(ctx.host.data.rows('SELECT name, footer_text, currency FROM templates')).toEqual([
      { name: 'Monthly retainer', footer_text: 'Due {due_date}', currency: 'GBP' },
    ])
  })

  it('computes the amounts of stored lines, which keep no total', async () => {
    const user = loggedIn()
    const id = await createTemplate({ user_id: user, name: 'Kit', currency: 'EUR' }, [
      { position: 1, description: 'Part', quantity: 2, unit: 'piece', unit_price: 50, tax_rate: 0, discount: 10 },
    ])
    const { wrapper } = await mountScreen(`/templates/${id}`, NewTemplateView, '/templates/:id')
    expect(wrapper.get('[data-test=line-amount]').text()).toBe('€90.00')
    expect(wrapper.get('[data-test=gross-total]').text()).toBe('€90.00')
  })

  it('stores German line numbers as typed, refuses text that is no number and tells why a save failed', async () => {
    i18n.global.locale.value = 'de'
    loggedIn()
    const { wrapper, router } = await mountScreen('/templates/new', NewTemplateView)
    await typeInto(wrapper, 'templateName', 'Wartung')
    await wrapper.get('[data-test=add-line]').trigger('click')
    await typeInto(wrapper, 'quantity', '1,5')
    await typeInto(wrapper, 'unitPrice', 'viel')
    await saveButton(wrapper).trigger('click')
    await settle()
    expect(ctx.host.data.rows('SELECT id FROM templates')).toEqual([])
    expect(messages).toEqual([{ type: 'error', message: i18n.global.t('common.check_numbers') }])

    await typeInto(wrapper, 'unitPrice', '80,25')
    let diskFull = true
    ctx.host.data.refuse((query) => (diskFull && query.startsWith('INSERT INTO templates') ? 'disk full' : null))
    await saveButton(wrapper).trigger('click')
    await settle()
    expect(messages[1]).toEqual({ type: 'error', message: 'Speichern fehlgeschlagen: disk full' })
    expect(router.currentRoute.value.path).toBe('/templates/new')

    diskFull = false
    await saveButton(wrapper).trigger('click')
    await settle()
    expect(ctx.host.data.rows('SELECT quantity, unit_price FROM template_items')).toEqual([{ quantity: 1.5, unit_price: 80.25 }])
  })
})
