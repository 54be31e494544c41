import 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    /** Every route of the table says whether it needs a logged-in user with an unlocked vault. */
    requiresAuth?: boolean
    isSetup?: boolean
    isOnboarding?: boolean
  }
}
