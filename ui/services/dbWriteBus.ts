// The "db-write" bus: one signal per change-outbox entry the service has
// queued, no payload. The automatic backup listens to it, and to
// "local-write": a change of the database that queues nothing because device
// sync does not carry it (the templates), yet is part of every backup copy.
import mitt from 'mitt'

type DbWriteEvents = { 'db-write': undefined; 'local-write': undefined }

export const dbWriteBus = mitt<DbWriteEvents>()

/** Emits "db-write"; handlers run synchronously before this returns. */
export function emitDbWrite(): void {
  dbWriteBus.emit('db-write')
}

/** Subscribes to one event; answers the function that ends the subscription. */
function subscribe(event: keyof DbWriteEvents, handler: () => void): () => void {
  const listener = () => handler()
  dbWriteBus.on(event, listener)
  return () => dbWriteBus.off(event, listener)
}

/** Subscribes to "db-write"; answers the function that ends the subscription. */
export function onDbWrite(handler: () => void): () => void {
  return subscribe('db-write', handler)
}

/** Emits "local-write" after a committed change that queued no outbox entry. */
export function emitLocalWrite(): void {
  dbWriteBus.emit('local-write')
}

/** Subscribes to "local-write"; answers the function that ends the subscription. */
export function onLocalWrite(handler: () => void): () => void {
  return subscribe('local-write', handler)
}
