import { describe, expect, it } from 'vitest'
import { findEvalPaths } from './evalGuard'

describe('findEvalPaths', () => {
  it.each([
    ['the Function constructor', 'const f = new Function("a", "return a")', ['a.js: new Function']],
    ['a direct eval', 'x = eval(source)', ['a.js: eval']],
    ['a method merely named eval', 'node.eval(ctx); retrieval(x)', []],
    ['plain code', 'export const t = (k) => k', []],
  ])('%s', (_name, code, found) => {
    expect(findEvalPaths({ 'a.js': { type: 'chunk', code }, 'a.css': { type: 'asset' } })).toEqual(found)
  })
})
