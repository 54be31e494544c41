import { describe, expect, it } from 'vitest'
import { numberFieldText, readNumber } from './numberText'

describe('readNumber', () => {
  // [typed text, German reading, English reading]
  it.each([
    ['29,90', 29.9, 29.9],
    ['29.90', 29.9, 29.9],
    ['2,5', 2.5, 2.5],
    ['2.5', 2.5, 2.5],
    ['19', 19, 19],
    ['0', 0, 0],
    ['-0', 0, 0],
    ['0,125', 0.125, 0.125],
    ['0.125', 0.125, 0.125],
    [',5', 0.5, 0.5],
    ['5,', 5, 5],
    ['  7,5  ', 7.5, 7.5],
    ['1.234,56', 1234.56, 1234.56],
    ['1,234.56', 1234.56, 1234.56],
    ['1.234.567,89', 1234567.89, 1234567.89],
    ['1,234,567.89', 1234567.89, 1234567.89],
    ['1.234.567', 1234567, 1234567],
    ['1,234,567', 1234567, 1234567],
    ['1 234,56', 1234.56, 1234.56],
    ['1\u00a0234,5', 1234.5, 1234.5],
    ['1\u202f234.5', 1234.5, 1234.5],
    ['12345,678', 12345.678, 12345.678],
    ['-5', -5, -5],
    ['+5', 5, 5],
    ['\u22125,5', -5.5, -5.5],
    ['-1.234,5', -1234.5, -1234.5],
    ['007', 7, 7],
  ])('reads %j as %d in German and %d in English', (text, german, english) => {
    expect(readNumber(text, 'de')).toBe(german)
    expect(readNumber(text, 'en')).toBe(english)
  })

  // Three digits after a lone separator: the thousands separator of the language would make it a
  // thousand times larger, so only the language's own decimal separator is read.
  it.each([
    ['1,234', 1.234, NaN],
    ['1.234', NaN, 1.234],
    ['12.500', NaN, 12.5],
    ['999,999', 999.999, NaN],
    ['1 234.567', NaN, 1234.567],
  ])('reads the lone three-digit separator of %j as %d in German and %d in English', (text, german, english) => {
    expect(readNumber(text, 'de')).toBe(german)
    expect(readNumber(text, 'en')).toBe(english)
  })

  it.each([
    'abc', '12abc', 'abc12', '1e3', '0x10', 'Infinity', 'NaN', '-', '+', ',', '.', ',.', '- 5', '--5', '5-', '1,2,3',
    '1.2.3', '1..2', '1,,2', '12,34,56', '1.234,567.8', '1,2.5', '1 2', '12 345 6', '1 234.567,5', '½', '١٢', '1.234 ,5',
  ])('refuses %j', (text) => {
    expect(readNumber(text, 'de')).toBeNaN()
    expect(readNumber(text, 'en')).toBeNaN()
  })

  it.each([
    ['', 0],
    ['   ', 0],
    ['\t\n', 0],
  ])('gives the blank value for %j', (text, zero) => {
    expect(readNumber(text, 'de')).toBe(zero)
    expect(readNumber(text, 'en', null)).toBeNull()
  })
})

describe('numberFieldText', () => {
  it.each([
    [29.9, '29,9', '29.9'],
    [2.5, '2,5', '2.5'],
    [1234.56, '1234,56', '1234.56'],
    [19, '19', '19'],
    [-3.25, '-3,25', '-3.25'],
    [0, '0', '0'],
    [1e-7, '0,0000001', '0.0000001'],
    [NaN, '', ''],
    [null, '', ''],
  ])('shows %d as %j in German and %j in English', (value, german, english) => {
    expect(numberFieldText(value, 'de')).toBe(german)
    expect(numberFieldText(value, 'en')).toBe(english)
  })

  it.each([29.9, 0.1 + 0.2, 1234.5678, -0.5, 1e-7, 123456789.01])('reads back %d unchanged in both languages', (value) => {
    expect(readNumber(numberFieldText(value, 'de'), 'de')).toBe(value)
    expect(readNumber(numberFieldText(value, 'en'), 'en')).toBe(value)
  })
})
