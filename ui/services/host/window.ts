// The shell's window commands the interface uses: the background colour that
// shows behind the page, and moving or maximising from the drag strip.
import { callerOf, type Command, type NoArgs } from './call'

/** Red, green, blue and alpha, 0 to 255 each. */
export type Rgba = [number, number, number, number]

export type WindowCommands = {
  'plugin:window|set_background_color': Command<{ value: Rgba }, null>
  'plugin:window|start_dragging': Command<NoArgs, null>
  'plugin:window|internal_toggle_maximize': Command<NoArgs, null>
}

const call = callerOf<WindowCommands>()

export const setBackgroundColor = (value: Rgba) => call('plugin:window|set_background_color', { value })
/** Starts a move of the window under the pressed pointer. */
export const startDragging = () => call('plugin:window|start_dragging')
export const toggleMaximize = () => call('plugin:window|internal_toggle_maximize')
