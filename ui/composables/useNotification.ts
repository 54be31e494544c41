// The "notify" bus: every screen reports outcomes through it and the snackbar
// (components/shell/Notification.vue) shows them one at a time.
import mitt from 'mitt'

export type NotificationType = 'success' | 'error' | 'warning' | 'info'

export interface NotificationAction {
  label: string
  onClick: () => void
}

export interface NotificationMessage {
  type?: NotificationType
  message: string
  action?: NotificationAction
  /** Milliseconds on screen; absent means 4000, zero or less stays until dismissed. */
  duration?: number
}

type NotificationEvents = { notify: NotificationMessage }

export const notificationBus = mitt<NotificationEvents>()

function notify(message: string | NotificationMessage): void {
  notificationBus.emit('notify', typeof message === 'string' ? { message } : message)
}

function ofType(type: NotificationType) {
  return (message: string, action?: NotificationAction) =>
    notify(action ? { type, message, action } : { type, message })
}

const success = ofType('success')
const error = ofType('error')
const warning = ofType('warning')
const info = ofType('info')

export function useNotification() {
  return { notify, success, error, warning, info, emitter: notificationBus }
}
