// The route table, in the order the router matches it. A path no route
// matches shows the App frame's chrome around an empty content area.
//
// A record: { path, name, component, meta: { requiresAuth, isSetup? / isOnboarding? } }.
// The unlock, set-up and onboarding screens are imported statically, so the first
// screen never waits for a chunk; every screen behind the guard, home and settings
// included, is imported lazily
// (`component: () => import('../views/XView.vue')`), so its code and libraries load
// only when it is first opened.
import type { RouteRecordRaw } from 'vue-router'
import AuthView from '../views/AuthView.vue'
import SetupView from '../views/SetupView.vue'
import OnboardingView from '../views/OnboardingView.vue'

export type AppRouteRecord = RouteRecordRaw & {
  name: string
  meta: { requiresAuth: boolean; isSetup?: boolean; isOnboarding?: boolean }
}

export const routes: AppRouteRecord[] = [
  { path: '/setup', name: 'setup', component: SetupView, meta: { requiresAuth: false, isSetup: true } },
  { path: '/auth', name: 'auth', component: AuthView, meta: { requiresAuth: false } },
  { path: '/onboarding', name: 'onboarding', component: OnboardingView, meta: { requiresAuth: false, isOnboarding: true } },
  { path: '/', name: 'home', component: () => import('../views/HomeView.vue'), meta: { requiresAuth: true } },
  { path: '/customers', name: 'customers', component: () => import('../views/CustomersView.vue'), meta: { requiresAuth: true } },
  { path: '/products', name: 'products', component: () => import('../views/ProductsView.vue'), meta: { requiresAuth: true } },
  { path: '/quotes', name: 'quotes', component: () => import('../views/QuotesView.vue'), meta: { requiresAuth: true } },
  { path: '/invoices', name: 'invoices', component: () => import('../views/InvoicesView.vue'), meta: { requiresAuth: true } },
  { path: '/templates', name: 'templates', component: () => import('../views/TemplatesView.vue'), meta: { requiresAuth: true } },
  { path: '/analysis', name: 'analysis', component: () => import('../views/AnalysisDashboardView.vue'), meta: { requiresAuth: true } },
  { path: '/settings', name: 'settings', component: () => import('../views/SettingsView.vue'), meta: { requiresAuth: true } },
  { path: '/invoices/new', name: 'new-invoice', component: () => import('../views/NewInvoiceView.vue'), meta: { requiresAuth: true } },
  { path: '/invoices/:id', name: 'edit-invoice', component: () => import('../views/NewInvoiceView.vue'), meta: { requiresAuth: true } },
  { path: '/quotes/new', name: 'new-quote', component: () => import('../views/NewQuoteView.vue'), meta: { requiresAuth: true } },
  { path: '/quotes/:id', name: 'edit-quote', component: () => import('../views/NewQuoteView.vue'), meta: { requiresAuth: true } },
  { path: '/templates/new', name: 'new-template', component: () => import('../views/NewTemplateView.vue'), meta: { requiresAuth: true } },
  { path: '/templates/:id', name: 'edit-template', component: () => import('../views/NewTemplateView.vue'), meta: { requiresAuth: true } },
]
