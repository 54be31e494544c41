// Start-up, in this fixed order: theme before anything is drawn, the text
// service, the application, the router (its first navigation passes the
// guard), the texts, the mount.
import './styles/main.css'
import { createApp } from 'vue'
import { initTheme } from './composables/useTheme'
import { i18n } from './i18n'
import { router } from './router'
import App from './App.vue'

initTheme()
const app = createApp(App)
app.use(router)
app.use(i18n)
app.mount('#app')

// Under WebDriver only, the end-to-end tests and the benchmark reach the
// data-access service and the IPC module directly (see automation.ts).
if (navigator.webdriver) {
  void import('./automation').then(({ automation }) => {
    ;(window as unknown as { __pembrix: unknown }).__pembrix = automation
  })
}
