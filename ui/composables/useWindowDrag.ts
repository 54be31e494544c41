// Moving the window from the page's drag strip: a press starts a move, a
// double press toggles maximisation. The shell does not interpret the strip's
// marker itself, so the page asks for both through the window commands.
import { window as shellWindow } from '../services/host'

export function useWindowDrag() {
  function press(event: MouseEvent): void {
    if (event.button !== 0) return
    const move = event.detail === 2 ? shellWindow.toggleMaximize() : shellWindow.startDragging()
    move.catch((error) => console.error('Window move failed:', error))
  }
  return { press }
}
