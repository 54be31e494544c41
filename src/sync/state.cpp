#include "sync/state.h"

#include "sync/transport.h"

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
  return "error";
}

NatsSyncClient::NatsSyncClient()
    : client(std::make_shared<RwLock<std::shared_ptr<NatsConnection>>>()),
      jetstream(std::make_shared<RwLock<std::shared_ptr<SyncTransport>>>()),
      config(std::make_shared<RwLock<std::optional<SyncConfig>>>()),
      state(std::make_shared<RwLock<SyncState>>(SyncState::disabled())) {}

Slot<std::optional<SyncConfig>> SYNC_CONFIG;
Slot<SyncState> SYNC_STATE{SyncState::disabled()};
Slot<std::optional<std::string>> DEVICE_ID;
RwLock<std::optional<NatsSyncClient>> NATS_CLIENT;

}  // namespace devsync
