// Vite plug-in that takes pdf.js's two run-time compilation sites out of the
// bundle: the feature test that calls `new Function("")` and the PostScript
// function compiler that runs only when that test passes. The page's policy
// has no 'unsafe-eval' and the viewer opens documents with isEvalSupported
// off; without the sites the eval guard can stay strict and the web view
// reports no refused evaluation. The plug-in also serves the worker's code as
// a text module, so the viewer starts its worker from a blob of that text and
// nothing is fetched.
import fs from 'node:fs'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'

export const PDFJS_WORKER_SOURCE = 'virtual:pdfjs-worker-source'
const RESOLVED = '\0' + PDFJS_WORKER_SOURCE

/** `function isEvalSupported(){try{new Function("");return!0}catch{return!1}}`, minified or not. */
const FEATURE_TEST =
  /function isEvalSupported\(\)\s*\{\s*try\s*\{\s*new Function\(""\);?\s*return\s*(?:true|!0);?\s*\}\s*catch\s*(?:\(\w*\)\s*)?\{\s*return\s*(?:false|!1);?\s*\}\s*\}/g
/** The minified worker's `if(x.isEvalSupported&&FeatureTest.isEvalSupported){…return new Function(…)}`. */
const POSTSCRIPT_COMPILER =
  /if\(\w+\.isEvalSupported&&FeatureTest\.isEvalSupported\)\{const (\w+)=\(new PostScriptCompiler\)\.compile\([\w,]*\);if\(\1\)return new Function\([^)]*\)\}/g

/**
 * The code without its compilation sites: the feature test answers false, the
 * compiler branch is gone (the PostScript interpreter serves instead). Throws
 * when a site is left, so a pdf.js upgrade that moves them fails the build
 * here with a plain message.
 */
export function stripPdfjsEval(code: string, file: string): string {
  const stripped = code
    .replace(FEATURE_TEST, 'function isEvalSupported(){return false}')
    .replace(POSTSCRIPT_COMPILER, '')
  if (/\bnew\s+Function\s*\(/.test(stripped)) {
    throw new Error(`pdf.js compiles code at run time in ${file} at a site this plug-in does not know`)
  }
  return stripped
}

const LIBRARY = /[\\/]pdfjs-dist[\\/](?:legacy[\\/])?build[\\/]pdf(?:\.min)?\.mjs(?:\?.*)?$/

export function pdfjsWithoutEval(): Plugin {
  const require = createRequire(import.meta.url)
  return {
    name: 'pembrix-pdfjs-without-eval',
    enforce: 'pre',
    resolveId(id) {
      return id === PDFJS_WORKER_SOURCE ? RESOLVED : null
    },
    load(id) {
      if (id !== RESOLVED) return null
      const file = require.resolve('pdfjs-dist/build/pdf.worker.min.mjs')
      this.addWatchFile(file)
      return `export default ${JSON.stringify(stripPdfjsEval(fs.readFileSync(file, 'utf8'), file))}`
    },
    transform(code, id) {
      return LIBRARY.test(id) ? { code: stripPdfjsEval(code, id), map: null } : null
    },
  }
}
