// Setting device sync up and taking it down, as the sync command group calls
// it: set-up of a group on a first device, joining it with a pairing code,
// connecting, disconnecting, disabling and the status. None looks at the current state
// before it acts; each sets the state from its own outcome.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sync/clock.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

using DataDirResolver = std::function<util::Result<std::filesystem::path>()>;

// A new group key and this run's device id become the configuration
// (primary); answers a pairing code valid for 300 seconds and a short code.
// Neither saves the configuration nor connects. Error: "Failed to serialize
// pairing data: <error>" (the configuration stays in place).
util::Result<PairingCodeInfo> sync_setup_primary(std::string server_url, NatsAuth auth,
                                                 std::optional<std::string> device_name,
                                                 const Clock& clock = system_clock());

// The group of an unexpired pairing code becomes the configuration (not
// primary). Errors: those of decode_pairing_code, "Pairing code has expired".
util::Status sync_join_with_code(std::string_view pairing_code, std::optional<std::string> device_name,
                                 const Clock& clock = system_clock());

// Opens a new connection with a copy of the configuration and, once it
// stands, swaps it in for any earlier one. Errors: "Sync not configured", the
// connection texts (the state then reads Error).
util::Status sync_connect();

// Closes and drops the connection. Error: the close's text (the state then
// stays as it was).
util::Status sync_disconnect();

// Drops connection and configuration, sets Disabled and deletes
// "sync-config.enc". Errors (after the slots were cleared): the resolver's
// text, the system's text of a failed deletion.
util::Status sync_disable(const DataDirResolver& app_data_dir);

// The state's text, the number of outbox entries (0 when the database or the
// table cannot be read) and whether a configuration is held. Error: the
// resolver's text.
util::Result<SyncStatusInfo> sync_status(const DataDirResolver& app_data_dir);

}  // namespace devsync
