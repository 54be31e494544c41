// The "db-write" bus: one signal per change-outbox entry the service has
// queued, no payload. The automatic backup listens to it.
import mitt from 'mitt'

type DbWriteEvents = { 'db-write': undefined }

export const dbWriteBus = mitt<DbWriteEvents>()

/** Emits "db-write"; handlers run synchronously before this returns. */
export function emitDbWrite(): void {
  dbWriteBus.emit('db-write')
}

/** Subscribes to "db-write"; answers the function that ends the subscription. */
export function onDbWrite(handler: () => void): () => void {
  const listener = () => handler()
  dbWriteBus.on('db-write', listener)
  return () => dbWriteBus.off('db-write', listener)
}
