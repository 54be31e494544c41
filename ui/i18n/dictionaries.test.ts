import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { createTextService } from './index'

type Tree = { [key: string]: string | Tree }

function readDictionary(code: string): Tree {
  // Read as plain JSON: the bundler hands the modules over compiled.
  const file = join(dirname(fileURLToPath(import.meta.url)), 'locales', `${code}.json`)
  return JSON.parse(readFileSync(file, 'utf8')) as Tree
}

function leafPaths(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [prefix + key] : leafPaths(value, `${prefix}${key}.`),
  )
}

function rawText(tree: Tree, path: string): string {
  return path.split('.').reduce<string | Tree>((node, key) => (node as Tree)[key], tree) as string
}

const en = readDictionary('en')
const de = readDictionary('de')
const textsIn = (code: 'en' | 'de') => createTextService(code).global

describe('dictionary layout', () => {
  it('both languages hold exactly the same keys in the same order', () => {
    expect(leafPaths(de)).toEqual(leafPaths(en))
    expect(leafPaths(en)).toHaveLength(481)
  })

  it('has the 18 sections in order', () => {
    const sections = [
      'common', 'auth', 'setup', 'nav', 'dashboard', 'home', 'customer', 'product', 'appointment',
      'units', 'invoice', 'quote', 'template', 'settings', 'search', 'onboarding', 'sync', 'cloud_backup',
    ]
    expect(Object.keys(en)).toEqual(sections)
    expect(Object.keys(de)).toEqual(sections)
  })

  it.each([
    ['common', 25], ['auth', 17], ['setup', 17], ['nav', 11], ['dashboard', 25], ['home', 6],
    ['customer', 17], ['product', 13], ['appointment', 15], ['units', 4], ['invoice', 77],
    ['quote', 44], ['template', 13], ['settings', 63], ['settings.security', 23], ['search', 5],
    ['search.type', 3], ['onboarding', 36], ['sync', 53], ['sync.status', 7], ['cloud_backup', 40],
    ['cloud_backup.providers', 5],
  ])('section %s holds %i texts', (section, count) => {
    const prefix = `${section}.`
    expect(leafPaths(en).filter((path) => path.startsWith(prefix))).toHaveLength(count)
  })

  it('writes keys in lower snake case, the sync section in lower camel case', () => {
    for (const path of leafPaths(en)) {
      const [section, ...rest] = path.split('.')
      const pattern = section === 'sync' ? /^[a-z][a-zA-Z0-9]*$/ : /^[a-z][a-z0-9_]*$/
      for (const key of rest) expect(key, path).toMatch(pattern)
    }
  })

  it('uses line breaks only in the four default document texts', () => {
    const withBreaks = leafPaths(en).filter((path) => rawText(en, path).includes('\n') || rawText(de, path).includes('\n'))
    expect(withBreaks).toEqual([
      'invoice.default_header', 'invoice.default_footer', 'quote.default_header', 'quote.default_footer',
    ])
  })
})

describe('lookup', () => {
  it('gives every plain text exactly as written', () => {
    for (const [code, tree] of [['en', en], ['de', de]] as const) {
      const { t } = textsIn(code)
      for (const path of leafPaths(tree)) {
        const raw = rawText(tree, path)
        if (/[{}|]/.test(raw)) continue
        expect(t(path), `${code}:${path}`).toBe(raw)
      }
    }
  })

  it.each([
    ['en', 'auth.title', 'Pembrix'],
    ['de', 'auth.title', 'Pembrix'],
    ['en', 'nav.logout', 'Lock'],
    ['de', 'nav.logout', 'Sperren'],
    ['en', 'invoice.date', 'Date'],
    ['de', 'invoice.date', 'Rechnungsdatum'],
    ['en', 'common.no_data', 'No data available'],
    ['de', 'common.loading', 'Laden...'],
    ['en', 'search.type.quote', 'Quote'],
    ['de', 'settings.light_mode', 'Hell'],
  ])('%s %s reads %j', (code, key, text) => {
    expect(textsIn(code as 'en' | 'de').t(key)).toBe(text)
  })

  it.each([
    ['en', 'customer.has_documents', { documents: '2 invoices and 1 quote' }, 'Cannot delete customer. They have 2 invoices and 1 quote.'],
    ['de', 'auth.use_biometry', { type: 'Windows Hello' }, 'Windows Hello zum Entsperren verwenden'],
    ['en', 'settings.security.method_enabled', { method: 'Password' }, 'Password authentication enabled'],
    ['de', 'settings.security.method_disabled', { method: 'Windows Hello' }, 'Windows Hello-Authentifizierung deaktiviert'],
    ['en', 'invoice.includes_tax', { percent: 19 }, 'Includes 19% Tax'],
    ['en', 'cloud_backup.meta_info', { device: 'PC', version: '0.1.7' }, 'Last device: PC · app v0.1.7'],
    ['en', 'dashboard.invoices_count', { count: 12345 }, '12345 invoices'],
  ])('%s %s fills its placeholders', (code, key, values, text) => {
    expect(textsIn(code as 'en' | 'de').t(key, values)).toBe(text)
  })

  it.each([
    ['en', 'cloud_backup.hours_ago', 1, '1 hour ago'],
    ['en', 'cloud_backup.hours_ago', 5, '5 hours ago'],
    ['en', 'cloud_backup.minutes_ago', 0, '0 minutes ago'],
    ['en', 'cloud_backup.days_ago', 2, '2 days ago'],
    ['de', 'cloud_backup.hours_ago', 1, 'vor 1 Stunde'],
    ['de', 'cloud_backup.hours_ago', 5, 'vor 5 Stunden'],
    ['de', 'cloud_backup.days_ago', 1, 'vor 1 Tag'],
  ])('%s %s with count %i', (code, key, count, text) => {
    expect(textsIn(code as 'en' | 'de').t(key, { count }, count)).toBe(text)
  })

  it('returns the default document texts with their placeholders as literal text', () => {
    const english = textsIn('en')
    expect(english.t('invoice.default_footer')).toBe(
      'Please transfer the invoice amount to the account below, stating the invoice number.\n' +
        'The invoice amount is due by {due_date}.\n\nBest regards,\n{contact_person}',
    )
    expect(english.t('invoice.default_footer').split('\n')[1]).toBe('The invoice amount is due by {due_date}.')
    expect(english.t('quote.default_footer')).toBe(
      'This quote is valid until {valid_until}.\nWe look forward to working with you.\n\nBest regards,\n{contact_person}',
    )
    expect(english.t('invoice.default_header')).toBe(
      'Thank you for your order and the trust placed in us!\nWe hereby invoice you for the following services:',
    )
    const german = textsIn('de')
    expect(german.t('invoice.default_header')).toBe(
      'Sehr geehrte Damen und Herren,\n\nvielen Dank für Ihren Auftrag und das damit verbundene Vertrauen!\n' +
        'Hiermit stelle ich Ihnen die folgenden Leistungen in Rechnung:',
    )
    expect(german.t('invoice.default_footer')).toBe(
      'Bitte überweisen Sie den Rechnungsbetrag unter Angabe der Rechnungsnummer auf das unten angegebene Konto.\n' +
        'Der Rechnungsbetrag ist bis zum {due_date} fällig.\n\nMit freundlichen Grüßen\n{contact_person}',
    )
    expect(german.t('quote.default_header')).toBe(
      'Vielen Dank für Ihr Interesse an unseren Leistungen!\nGerne unterbreiten wir Ihnen folgendes Angebot:',
    )
    expect(german.t('quote.default_footer')).toBe(
      'Dieses Angebot ist gültig bis zum {valid_until}.\nWir freuen uns auf eine Zusammenarbeit.\n\nMit freundlichen Grüßen\n{contact_person}',
    )
  })

  it('falls back to English for an unknown stored language', () => {
    const { t, locale } = textsIn('fr' as 'en')
    expect(locale.value).toBe('fr')
    expect(t('nav.home')).toBe('Home')
    expect(t('cloud_backup.days_ago', { count: 3 }, 3)).toBe('3 days ago')
  })

  it('shows a key that no dictionary holds as its dotted path', () => {
    expect(textsIn('de').t('nav.nowhere')).toBe('nav.nowhere')
  })
})
