import { describe, expect, it } from 'vitest'
import { formatCurrency } from '../format'
import { buildEpcPayment, epcField, groupIban, type EpcInput } from './epc'
import { centsText, plainNumber, roundToCents } from './numbers'
import { toWinAnsi } from './winAnsi'

const t = (key: string) => (key === 'invoice.invoice_number' ? 'Invoice Number' : key)

const company = { company_name: '  Muster GmbH ', iban: 'de89 3704 0044 0532 0130 00', bic: 'cobade ffxxx' }
const base: EpcInput = { companyInfo: company, currency: 'EUR', grossTotal: 1234.5, invoiceNumber: 'RE-2025-001' }

describe('roundToCents', () => {
  it.each([
    [1.605, 1.61],
    [1.005, 1.01],
    [2.675, 2.68],
    [0.125, 0.13],
    [-0.125, -0.13],
    [1234.5, 1234.5],
    [0.004999, 0],
    [1e-7, 0],
    [999999999.994, 999999999.99],
  ])('%d gives %d', (amount, cents) => {
    expect(roundToCents(amount)).toBe(cents)
  })

  // The fault this guards against: a QR amount of 1.60 under a printed total of 1.61.
  it.each([1.605, 1.005, 2.675, 0.125, 10.235, 8.345, 999.995, 0.015])(
    'the printed amount and the payment amount of %d agree',
    (amount) => {
      expect(formatCurrency(roundToCents(amount), 'EUR', 'en').replace(',', '')).toBe(`€${centsText(amount)}`)
      expect(formatCurrency(roundToCents(amount), 'EUR', 'en')).toBe(formatCurrency(amount, 'EUR', 'en'))
    },
  )
})

describe('number forms', () => {
  it.each([
    [1, '1'],
    [2.5, '2.5'],
    [7.5, '7.5'],
    [1e-7, '0.0000001'],
    [1e21, '1000000000000000000000'],
  ])('%d prints as %s', (value, text) => {
    expect(plainNumber(value)).toBe(text)
  })
})

describe('epcField', () => {
  it('turns CR and LF into blanks so the payload keeps eleven lines', () => {
    expect(epcField('Muster\r\nGmbH\nBerlin', 70)).toBe('Muster  GmbH Berlin')
  })

  it('cuts by characters, never inside a surrogate pair', () => {
    const name = 'A'.repeat(69) + '😀😀'
    expect(epcField(name, 70)).toBe('A'.repeat(69) + '😀')
    expect(Array.from(epcField('😀'.repeat(80), 70))).toHaveLength(70)
    expect(epcField('😀'.repeat(80), 70)).not.toMatch(/[\ud800-\udbff]$/)
  })
})

describe('buildEpcPayment', () => {
  it('spells the EPC069-12 payload and the lines beside the code', () => {
    expect(buildEpcPayment(base, t)).toEqual({
      epcData: 'BCD\n002\n1\nSCT\nCOBADEFFXXX\nMuster GmbH\nDE89370400440532013000\nEUR1234.50\n\n\nRE-2025-001',
      lines: ['Muster GmbH', 'IBAN DE89 3704 0044 0532 0130 00', 'BIC COBADEFFXXX', 'Invoice Number RE-2025-001'],
    })
  })

  it('keeps eleven lines without a BIC and cuts name and remittance', () => {
    const payment = buildEpcPayment(
      {
        ...base,
        companyInfo: { company_name: 'N'.repeat(80), iban: 'DE89370400440532013000', bic: null },
        invoiceNumber: 'R'.repeat(150),
        grossTotal: 0.01,
      },
      t,
    )!
    const lines = payment.epcData.split('\n')
    expect(lines).toHaveLength(11)
    expect(lines[4]).toBe('')
    expect(lines[5]).toBe('N'.repeat(70))
    expect(lines[7]).toBe('EUR0.01')
    expect(lines[10]).toBe('R'.repeat(140))
    expect(payment.lines).toHaveLength(3)
    expect(payment.lines[2]).toBe(`Invoice Number ${'R'.repeat(150)}`)
  })

  it('keeps eleven lines when name and number hold line breaks', () => {
    const payment = buildEpcPayment(
      { ...base, companyInfo: { ...company, company_name: 'Muster\nGmbH' }, invoiceNumber: 'RE\r\n7' },
      t,
    )!
    const lines = payment.epcData.split('\n')
    expect(lines).toHaveLength(11)
    expect(lines[5]).toBe('Muster GmbH')
    expect(lines[10]).toBe('RE  7')
  })

  it.each<[string, Partial<EpcInput>]>([
    ['another currency', { currency: 'USD' }],
    ['no company record', { companyInfo: null }],
    ['no IBAN', { companyInfo: { ...company, iban: '  ' } }],
    ['a blank name', { companyInfo: { ...company, company_name: '   ' } }],
    ['a total of 0.005', { grossTotal: 0.005 }],
    ['a total of 0', { grossTotal: 0 }],
    ['a negative total', { grossTotal: -5 }],
    ['a total above 999999999.99', { grossTotal: 999999999.995 }],
    ['a total that is not a number', { grossTotal: Number.NaN }],
  ])('gives no payment for %s', (_name, change) => {
    expect(buildEpcPayment({ ...base, ...change }, t)).toBeNull()
  })

  it('groups the IBAN by four', () => {
    expect(groupIban('DE89370400440532013000')).toBe('DE89 3704 0044 0532 0130 00')
    expect(groupIban('AT61')).toBe('AT61')
  })
})

describe('toWinAnsi', () => {
  it.each([
    ['Grüße, Café, 1.234,50\u00a0€', 'Grüße, Café, 1.234,50\u00a0€'],
    ['„Quote“ – ‘x’ • …', '„Quote“ – ‘x’ • …'],
    ['Łódź Kraków', 'Lódz Kraków'],
    ['Őrség Dvořák', 'Orség Dvorák'],
    ['ﬁne\u2009print', 'fine print'],
    ['a\u2212b\u2011c', 'a-b-c'],
    ['漢字 😀', '?? ?'],
    ['line\nbreak\ttab', 'line\nbreak tab'],
    ['bell\u0007', 'bell'],
  ])('%s becomes %s', (text, expected) => {
    expect(toWinAnsi(text)).toBe(expected)
  })
})
