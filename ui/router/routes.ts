// The route table, in the order the router matches it. A screen's route joins
// this list together with the screen itself; until then the path is simply
// unmatched (the App frame shows its chrome around an empty content area).
//
// A record: { path, name, component, meta: { requiresAuth, isSetup? / isOnboarding? } }.
// Import screens statically: the interface ships as one script bundle.
import type { RouteRecordRaw } from 'vue-router'

export type AppRouteRecord = RouteRecordRaw & {
  name: string
  meta: { requiresAuth: boolean; isSetup?: boolean; isOnboarding?: boolean }
}

export const routes: AppRouteRecord[] = []
