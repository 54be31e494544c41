// Vite plug-in that fails a production build whose scripts can compile code at
// run time (eval or the Function constructor): the page's content security
// policy has no 'unsafe-eval', so such a path would only fail in the web view.
import type { Plugin } from 'vite'

/** The part of a bundle this check reads: each output's kind and, for scripts, its code. */
export type BundleOutputs = Record<string, { type: string; code?: string }>

const FORBIDDEN: { name: string; pattern: RegExp }[] = [
  { name: 'new Function', pattern: /\bnew\s+Function\s*\(/ },
  { name: 'eval', pattern: /(?<![\w$.])eval\s*\(/ },
]

/** The forbidden constructs each script chunk contains, by file name. */
export function findEvalPaths(bundle: BundleOutputs): string[] {
  const found: string[] = []
  for (const [fileName, output] of Object.entries(bundle)) {
    if (output.type !== 'chunk' || output.code === undefined) continue
    for (const { name, pattern } of FORBIDDEN) {
      if (pattern.test(output.code)) found.push(`${fileName}: ${name}`)
    }
  }
  return found
}

export function evalGuard(): Plugin {
  return {
    name: 'pembrix-eval-guard',
    apply: 'build',
    generateBundle(_options, bundle) {
      const found = findEvalPaths(bundle)
      if (found.length > 0) this.error(`Run-time code compilation in the bundle: ${found.join('; ')}`)
    },
  }
}
