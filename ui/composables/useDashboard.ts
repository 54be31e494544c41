// State of the analysis dashboard: the selected period, the trend mode and the
// figures of the last load. Loads are not queued or cancelled, so a slower
// answer for an earlier period can arrive after the newer one; the loader
// drops it, and the screen ends with the figures of the period now selected.
import { computed, ref, watch } from 'vue'
import { getDashboardStats, getMonthlyRevenue } from '../services/dashboard'
import type { DashboardStats, MonthlyRevenue } from '../utils/records'
import { now } from '../utils/clock'
import { dateRangeForPeriod, type DashboardPeriod, type DateRange, type TrendMode } from '../utils/dashboardPeriod'
import { useAuth } from './useAuth'
import { useLoader } from './useLoader'

interface Figures {
  stats: DashboardStats | null
  monthly: MonthlyRevenue[]
}

async function fetchFigures(userId: number, range: DateRange): Promise<Figures> {
  const [stats, monthly] = await Promise.all([
    getDashboardStats(userId, range.start, range.end),
    getMonthlyRevenue(userId, range.start, range.end),
  ])
  return { stats, monthly }
}

export function useDashboard() {
  const { currentUser } = useAuth()
  const period = ref<DashboardPeriod>('current_month')
  const mode = ref<TrendMode>('revenue')
  const figures = useLoader(fetchFigures, { stats: null, monthly: [] } as Figures, 'load dashboard stats')
  // The screen opens in its loading state, before its first load has started.
  const started = ref(false)

  async function load(): Promise<void> {
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) return
    started.value = true
    await figures.load(userId, dateRangeForPeriod(period.value, now()))
  }

  watch(period, () => void load())

  return {
    period,
    mode,
    load,
    loading: computed(() => !started.value || figures.loading.value),
    stats: computed(() => figures.data.value.stats),
    monthly: computed(() => figures.data.value.monthly),
  }
}
