/*
 * Defines the slots through which a pass copies its configuration and reports its state, and the
 * text for each state kind.
 */
#include "sync/state.h"

#include "sync/nats_transport.h"

namespace devsync {

std::string_view SyncState::status_text() const {
  switch (kind) {
    case Kind::Disabled: return "disabled";
    case Kind::Disconnected: return "disconnected";
    case Kind::Connecting: return "connecting";
    case Kind::Connected: return "connected";
    case Kind::Syncing: return "syncing";
    case Kind::Error: return "error";
  }
  // Reached only with a value outside the enumeration, as a cast could produce.
  return "error";
}

Slot<std::optional<SyncConfig>> SYNC_CONFIG;
Slot<SyncState> SYNC_STATE{SyncState::disabled()};
Slot<std::optional<std::string>> DEVICE_ID;
RwLock<std::optional<NatsSyncClient>> NATS_CLIENT;

}  // namespace devsync
