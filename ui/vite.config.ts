/// <reference types="vitest/config" />
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import vueI18n from '@intlify/unplugin-vue-i18n/vite'
import { fluentIcons } from './build/fluentIcons.js'
import { evalGuard } from './build/evalGuard.js'
import { pdfjsWithoutEval } from './build/pdfjsWithoutEval.js'
import { lazyChunks } from './build/lazyChunks.js'
import { vueI18nNamedImports } from './build/vueI18nNamedImports.js'

export default defineConfig(({ command }) => ({
  plugins: [
    vue(),
    tailwindcss(),
    // The dictionaries are compiled at build time and the production bundle
    // takes vue-i18n's runtime-only build without the message compiler: the
    // page's policy has no 'unsafe-eval', so no message may be compiled in the
    // web view, and the compiler would only weigh on the first load. The tests
    // keep it for messages they write inline.
    vueI18n({
      dropMessageCompiler: command === 'build',
      include: fileURLToPath(new URL('./i18n/locales/**', import.meta.url)),
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: true,
      strictMessage: true,
      escapeHtml: false,
    }),
    vueI18nNamedImports(),
    fluentIcons(),
    pdfjsWithoutEval(),
    evalGuard(),
    // The first load holds the shell and the unlock, set-up and onboarding
    // screens; the home, settings and document screens and the PDF and chart
    // libraries come with the screens that use them.
    lazyChunks([
      /^node_modules\/(jspdf|pdfjs-dist|echarts|zrender|vue-echarts|qrcode|html2canvas|dompurify)\//,
      /^(utils\/pdf|components\/(charts|documents))\//,
      /^components\/shell\/(SearchDropdown|Sidebar|BottomNavigation)\.vue/,
      /^views\/(Home|Settings|Invoices|Quotes|Templates|NewInvoice|NewQuote|NewTemplate|AnalysisDashboard)View\.vue/,
    ]),
  ],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host serves every file from its own table: no inline scripts, no
    // module-preload polyfill (it would be an inline script under the policy).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    // Screen tests mount whole views over a real SQLite database; on a loaded
    // machine the first of a file can take several seconds to import and mount.
    testTimeout: 20000,
  },
}))
