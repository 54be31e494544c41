// The preview's zoom steps and how the zoom buttons move between them.

export const ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5] as const

/** The first step that is not below the zoom (the last step when the zoom is above all). */
function stepIndex(zoom: number): number {
  const index = ZOOM_STEPS.findIndex((step) => step >= zoom)
  return index < 0 ? ZOOM_STEPS.length - 1 : index
}

export function zoomIn(zoom: number): number {
  const index = stepIndex(zoom)
  return index < ZOOM_STEPS.length - 1 ? ZOOM_STEPS[index + 1] : zoom
}

export function zoomOut(zoom: number): number {
  const index = stepIndex(zoom)
  return index > 0 ? ZOOM_STEPS[index - 1] : zoom
}

export const canZoomIn = (zoom: number) => zoom < ZOOM_STEPS[ZOOM_STEPS.length - 1]
export const canZoomOut = (zoom: number) => zoom > ZOOM_STEPS[0]
