// @vitest-environment node
import fs from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { findEvalPaths } from './evalGuard'
import { stripPdfjsEval } from './pdfjsWithoutEval'

const require = createRequire(import.meta.url)
const read = (name: string) => fs.readFileSync(require.resolve(`pdfjs-dist/build/${name}`), 'utf8')

describe('stripPdfjsEval', () => {
  it.each(['pdf.mjs', 'pdf.min.mjs', 'pdf.worker.min.mjs'])('leaves no compilation site in the shipped %s', (name) => {
    const code = stripPdfjsEval(read(name), name)
    expect(findEvalPaths({ [name]: { type: 'chunk', code } })).toEqual([])
    expect(code).toContain('function isEvalSupported(){return false}')
  })

  it('keeps the PostScript interpreter the compiler falls back to', () => {
    const code = stripPdfjsEval(read('pdf.worker.min.mjs'), 'worker')
    expect(code).toContain('Unable to compile PS function')
    expect(code).toContain('PostScriptEvaluator')
  })

  it('refuses code with a site it does not know', () => {
    expect(() => stripPdfjsEval('const f = new Function("a", "return a")', 'other.mjs')).toThrow(/other\.mjs/)
  })
})
