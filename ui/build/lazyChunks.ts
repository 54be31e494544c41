// Vite plug-in that fails a production build whose first load carries code that
// is meant to load only when its screen opens (the document screens, the PDF
// libraries, the charts), or in which a dynamic import splits nothing because
// the module it names is also imported statically. Either would silently put
// that code back into the first chunk, which the web view must fetch, parse and
// run before the first screen is painted.
import { relative } from 'node:path'
import type { Plugin } from 'vite'

/** The part of a bundle this check reads: each script chunk's static imports and modules. */
export type ChunkGraph = Record<string, { type: string; isEntry?: boolean; imports?: string[]; moduleIds?: string[] }>

/** The chunk files loaded with `start` before any dynamic import runs, `start` included. */
function staticClosure(bundle: ChunkGraph, start: string[]): Set<string> {
  const seen = new Set<string>()
  const pending = [...start]
  while (pending.length > 0) {
    const file = pending.pop() as string
    if (seen.has(file)) continue
    seen.add(file)
    pending.push(...(bundle[file]?.imports ?? []))
  }
  return seen
}

/**
 * What the first load (the entry chunks and what they import statically)
 * carries of `lazy`: per chunk, the part of each matching module id (relative
 * to `root`) that the pattern matched, so a library shows once, not per file.
 */
export function eagerModules(bundle: ChunkGraph, lazy: RegExp[], root: string): string[] {
  const entries = Object.keys(bundle).filter((file) => bundle[file].type === 'chunk' && bundle[file].isEntry)
  const found = new Set<string>()
  for (const file of staticClosure(bundle, entries)) {
    for (const id of bundle[file]?.moduleIds ?? []) {
      const name = relative(root, id.replace(/^\0/, ''))
      for (const pattern of lazy) {
        const match = pattern.exec(name)
        if (match) found.add(`${file}: ${match[0]}`)
      }
    }
  }
  return [...found].sort()
}

/** `lazy`: module ids relative to the project root that must stay out of the first load. */
export function lazyChunks(lazy: RegExp[]): Plugin {
  let root = process.cwd()
  return {
    name: 'pembrix-lazy-chunks',
    apply: 'build',
    configResolved(config) {
      root = config.root
    },
    // The bundler itself finds a dynamic import of a module that is also
    // imported statically; it only warns, and the build must not pass.
    onLog(_level, log) {
      if (log.code === 'INEFFECTIVE_DYNAMIC_IMPORT') this.error(log.message)
    },
    generateBundle(_options, bundle) {
      const graph = bundle as unknown as ChunkGraph
      const eager = eagerModules(graph, lazy, root)
      if (eager.length > 0) this.error(`Code meant to load lazily is in the first load: ${eager.join('; ')}`)
    },
  }
}
