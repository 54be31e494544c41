// The interface's router: web-history paths from "/", the route table of
// routes.ts and the one global guard.
import { createRouter, createWebHistory, type RouterHistory } from 'vue-router'
import { authGuard } from './guard'
import { routes as appRoutes, type AppRouteRecord } from './routes'

export function createAppRouter(history: RouterHistory, routes: AppRouteRecord[] = appRoutes) {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => authGuard(to, (name) => router.hasRoute(name)))
  return router
}

export const router = createAppRouter(createWebHistory('/'))
