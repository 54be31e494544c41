// Received changes that could not be applied yet, kept in the database so a
// crash, a restart or the server's acknowledgement never loses one: a change
// whose document, customer or user has not arrived, whose invoice number is
// taken here, whose customer fields this device cannot read, or that failed
// for any other reason. Every pass tries them again and reports each one
// still held, until it applies or a later change of its entity makes it moot.
//
// The table is this host's own and is created on first use beside the
// migrated schema (the interface never reads it; the schema's migrations
// and a database's opening stay as they are). The same goes for the ids that
// devices speaking only the plain message form have shown for their rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/clock.h"
#include "sync/message_headers.h"
#include "sync/records.h"
#include "sync/remote_apply.h"
#include "util/result.h"

namespace devsync {

// Creates the host's own sync tables when missing.
util::Status ensure_host_sync_tables(SyncDatabase& db);

struct HeldChange {
  std::int64_t id = 0;
  SyncMessage message;
  MessageHeaders headers;
  std::string reason;
};

// Keeps (or updates the reason of) a change by its message id.
util::Status hold_change(SyncDatabase& db, const SyncMessage& message, const MessageHeaders& headers,
                         const std::string& reason, const Clock& clock);
// Every held change, oldest first. A stored text that no longer reads is
// returned with its reason saying so and an empty message id.
util::Result<std::vector<HeldChange>> held_changes(SyncDatabase& db);
util::Status release_held(SyncDatabase& db, std::int64_t id);
util::Status update_held_reason(SyncDatabase& db, std::int64_t id, const std::string& reason, const Clock& clock);

// The uuid a device that sends no references header has shown for one of its
// row ids, learned from the payloads it sent.
util::Status learn_peer_id(SyncDatabase& db, const std::string& device_id, const std::string& table,
                           std::int64_t peer_id, const std::string& uuid);
util::Result<std::optional<std::string>> peer_uuid(SyncDatabase& db, const std::string& device_id,
                                                   const std::string& table, std::int64_t peer_id);

}  // namespace devsync
