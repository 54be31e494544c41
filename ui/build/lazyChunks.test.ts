// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { eagerModules, lazyChunks, type ChunkGraph } from './lazyChunks'

const ROOT = '/src/ui'
const LAZY = [/^node_modules\/(jspdf|echarts)\//, /^utils\/pdf\//]

const chunk = (moduleIds: string[], imports: string[] = [], isEntry = false) => ({ type: 'chunk', isEntry, imports, moduleIds })

describe('eagerModules', () => {
  it.each<{ name: string; bundle: ChunkGraph; found: string[] }>([
    {
      name: 'lazy code only behind dynamic imports',
      bundle: {
        'index.js': chunk(['/src/ui/main.ts'], [], true),
        'pdf.js': chunk(['/src/ui/utils/pdf/index.ts', '/src/ui/node_modules/jspdf/dist/jspdf.es.min.js']),
        'index.css': { type: 'asset' },
      },
      found: [],
    },
    {
      name: 'a library in the entry chunk, once however many of its files',
      bundle: {
        'index.js': chunk(['/src/ui/main.ts', '/src/ui/node_modules/echarts/core.js', '/src/ui/node_modules/echarts/lib/x.js'], [], true),
      },
      found: ['index.js: node_modules/echarts/'],
    },
    {
      name: 'a chunk the entry imports statically, also through another',
      bundle: {
        'index.js': chunk(['/src/ui/main.ts'], ['shared.js'], true),
        'shared.js': chunk(['/src/ui/views/HomeView.vue'], ['pdf.js']),
        'pdf.js': chunk(['/src/ui/utils/pdf/render.ts']),
      },
      found: ['pdf.js: utils/pdf/'],
    },
    {
      name: 'a virtual module id and a folder of the same name inside a library',
      bundle: {
        'index.js': chunk(['\0/src/ui/utils/pdf/index.ts?commonjs', '/src/ui/node_modules/other/utils/pdf/a.js'], [], true),
      },
      found: ['index.js: utils/pdf/'],
    },
  ])('$name', ({ bundle, found }) => {
    expect(eagerModules(bundle, LAZY, ROOT)).toEqual(found)
  })
})

describe('lazyChunks', () => {
  it.each([
    ['fails on', 'INEFFECTIVE_DYNAMIC_IMPORT', true],
    ['lets pass', 'CIRCULAR_DEPENDENCY', false],
  ])('%s the bundler\'s %s', (_verb, code, fails) => {
    const onLog = lazyChunks(LAZY).onLog as (this: unknown, level: string, log: { code: string; message: string }) => void
    const context = {
      error(message: string): never {
        throw new Error(message)
      },
    }
    const run = () => onLog.call(context, 'warn', { code, message: `${code}: a.ts` })
    if (fails) expect(run).toThrow(`${code}: a.ts`)
    else expect(run).not.toThrow()
  })
})
