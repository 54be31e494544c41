/*
 * Keeps the configuration, the connection and the state of device sync in the shared slots
 * SYNC_CONFIG, NATS_CLIENT and SYNC_STATE. Setting up or joining fills the configuration;
 * connecting needs it and puts a client made from a copy into the connection slot. Disconnecting
 * empties that slot and leaves the configuration for a later connect, while disabling clears both
 * and removes the saved file. The status only reads the slots and the outbox table.
 */
#include "sync/lifecycle.h"

#include "db/program_database.h"
#include "sync/config_file.h"
#include "sync/identity.h"
#include "sync/nats_transport.h"
#include "sync/pairing.h"
#include "sync/state.h"

namespace devsync {
namespace {

util::Result<SyncConfig> new_config(std::string server_url, std::string sync_key, NatsAuth auth, bool is_primary,
                                    std::optional<std::string> device_name) {
  PEMBRIX_TRY(device_id, get_device_id());
  return SyncConfig{std::move(server_url), std::move(sync_key), std::move(auth), std::move(device_id).value(),
                    is_primary, std::move(device_name)};
}

// The state's text, except that a connection whose server has gone away is
// not reported as connected: the client is reconnecting, and says
// "connected" again once it is back. The look never waits for a connect or
// disconnect that holds the slot.
std::string_view status_of(const SyncState& state) {
  if (state.kind != SyncState::Kind::Connected) return state.status_text();
  // A slot that is busy or empty proves nothing against the stored state, so its text stands.
  // link_up is also false after a request went unanswered, even while the socket still stands.
  if (auto slot = NATS_CLIENT.try_read(); slot && (*slot)->has_value() && !link_up(***slot)) {
    return SyncState::disconnected().status_text();
  }
  return state.status_text();
}

}  // namespace

util::Result<PairingCodeInfo> sync_setup_primary(std::string server_url, NatsAuth auth,
                                                 std::optional<std::string> device_name, const Clock& clock) {
  PEMBRIX_TRY(key, generate_sync_key());
  PEMBRIX_TRY(config,
              new_config(std::move(server_url), std::move(key).value(), std::move(auth), true, std::move(device_name)));
  // Taken first, because the next line moves the configuration away.
  PairingData pairing = pairing_data_for(*config, clock);
  SYNC_CONFIG.set(std::move(config).value());
  PEMBRIX_TRY(code, encode_pairing_code(pairing));
  PEMBRIX_TRY(short_code, generate_short_code());
  // Reached only with both codes made; an earlier return leaves the state as it was.
  SYNC_STATE.set(SyncState::disconnected());
  return PairingCodeInfo{std::move(code).value(), std::move(short_code).value()};
}

util::Status sync_join_with_code(std::string_view pairing_code, std::optional<std::string> device_name,
                                 const Clock& clock) {
  PEMBRIX_TRY(data, decode_pairing_code(pairing_code, clock));
  // The last second still counts: with expires_at 1000, this check passes at 1000 and refuses at
  // 1001.
  if (unix_seconds(clock.now()) > data->expires_at) return util::err("Pairing code has expired");
  PEMBRIX_TRY(config, new_config(std::move(data->server_url), std::move(data->sync_key), std::move(data->nats_auth),
                                 false, std::move(device_name)));
  SYNC_CONFIG.set(std::move(config).value());
  SYNC_STATE.set(SyncState::disconnected());
  return {};
}

util::Status sync_connect() {
  auto held = SYNC_CONFIG.get();
  if (!held) return util::err("Sync not configured");
  SyncConfig copy = clone_sync_config(*held);
  SYNC_STATE.set(SyncState::connecting());
  // No lock is held while connecting: a connection already in the slot stays
  // usable by passes meanwhile.
  NatsSyncClient client;
  if (auto s = connect_and_ensure_stream(client, std::move(copy)); !s) {
    // The connection slot is untouched here, so an earlier connection stays in it although the
    // state reads Error.
    SYNC_STATE.set(SyncState::error(s.error()));
    return s;
  }
  auto slot = NATS_CLIENT.write();
  // The old client may have asked for a batch ahead. Handing it back lets the new connection fetch
  // those messages without waiting out the server's acknowledgement wait.
  if (slot->has_value()) give_back_pull(**slot);
  *slot = std::move(client);  // an earlier holder is released, which closes its connection
  // Set while the slot is still held, so a disconnect waiting for the slot writes its state after
  // this one.
  SYNC_STATE.set(SyncState::connected());
  return {};
}

util::Status sync_disconnect() {
  auto slot = NATS_CLIENT.write();
  std::optional<NatsSyncClient> client = std::move(*slot);
  // Moving out of an optional leaves it engaged with a moved-from client; only the reset makes
  // has_value() false for later callers.
  slot->reset();
  if (client) {
    // The slot is already empty when the close fails, so a second call finds no client and sets
    // Disconnected.
    if (auto s = close_client(*client); !s) return s;
  }
  SYNC_STATE.set(SyncState::disconnected());
  return {};
}

util::Status sync_disable(const DataDirResolver& app_data_dir) {
  auto slot = NATS_CLIENT.write();
  if (slot->has_value()) {
    std::optional<NatsSyncClient> client = std::move(*slot);
    slot->reset();
    (void)close_client(*client);  // disabling goes on whatever the close says
  }
  SYNC_CONFIG.set(std::nullopt);
  SYNC_STATE.set(SyncState::disabled());
  PEMBRIX_TRY(dir, app_data_dir());
  const auto file = *dir / kSyncConfigFileName;
  std::error_code ec;
  // Looks at the entry itself, not at a link's target, so a dangling link is removed too.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found && !ec) {
    // remove answers false without an error when the file has vanished since the look; that counts
    // as deleted.
    if (!std::filesystem::remove(file, ec) && ec) return util::err(ec.message());
  }
  return {};
}

util::Result<SyncStatusInfo> sync_status(const DataDirResolver& app_data_dir) {
  const SyncState state = SYNC_STATE.get();
  const bool configured = SYNC_CONFIG.with([](const std::optional<SyncConfig>& c) { return c.has_value(); });
  PEMBRIX_TRY(dir, app_data_dir());
  std::uint32_t pending = 0;
  if (auto conn = db::open_program_database(*dir)) {
    auto rows = conn->query("SELECT COUNT(*) FROM sync_outbox");
    if (rows && !rows->empty() && !(*rows)[0].values.empty()) {
      if (const auto* n = std::get_if<std::int64_t>(&(*rows)[0].values[0])) pending = static_cast<std::uint32_t>(*n);
    }
    (void)conn->close();
  }
  return SyncStatusInfo{std::string(status_of(state)), pending, configured};
}

}  // namespace devsync
