// The parts of ECharts the dashboard draws with, registered once when this
// module is first imported: the canvas renderer, line and pie charts, and the
// title, tooltip, legend and grid components. Only the chart widgets import
// it, so the library loads with the dashboard and not on the first screen.
import { use } from 'echarts/core'
import { CanvasRenderer } from 'echarts/renderers'
import { LineChart, PieChart } from 'echarts/charts'
import { GridComponent, LegendComponent, TitleComponent, TooltipComponent } from 'echarts/components'

use([CanvasRenderer, LineChart, PieChart, TitleComponent, TooltipComponent, LegendComponent, GridComponent])

export { default as VChart } from 'vue-echarts'
