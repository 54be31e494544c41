/*
 * Stores changes that could not be applied in one table, and the uuids behind a device's own row
 * ids in a second. The other functions need ensure_host_sync_tables to have run on the database,
 * since their SQL names these tables. A change enters through hold_change and comes back from
 * held_changes with its row id, which release_held and update_held_reason then take. The id map
 * stands apart: learn_peer_id writes it and peer_uuid reads it.
 */
#include "sync/held_changes.h"

#include <nlohmann/json.hpp>

#include "sync/record_json.h"
#include "sync/references.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

// The headers pass through a JSON object, so a name that occurs twice is stored once, with its
// later value.
std::string headers_text(const MessageHeaders& headers) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : headers) object[key] = value;
  return header_json(object);
}

// Lenient on purpose of reading on: text that does not parse or is not an object gives no headers,
// and a member whose value is not a string is dropped.
MessageHeaders headers_from(const std::string& text) {
  MessageHeaders headers;
  auto object = wire::parse_json_text(text);
  if (!object || !object->is_object()) return headers;
  for (const auto& [key, value] : object->items()) {
    if (value.is_string()) headers.emplace_back(key, value.get<std::string>());
  }
  return headers;
}

}  // namespace

// AUTOINCREMENT never hands out a deleted id again, so id order stays the order of first holding.
// UNIQUE on message_id is the conflict target hold_change needs.
util::Status ensure_host_sync_tables(SyncDatabase& db) {
  return db.connection().exec_script(
      "CREATE TABLE IF NOT EXISTS sync_held_changes (\n"
      "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "    message_id TEXT NOT NULL UNIQUE,\n"
      "    device_id TEXT NOT NULL,\n"
      "    entity_type TEXT NOT NULL,\n"
      "    entity_uuid TEXT NOT NULL,\n"
      "    message TEXT NOT NULL,\n"
      "    headers TEXT NOT NULL,\n"
      "    reason TEXT NOT NULL,\n"
      "    held_at TEXT NOT NULL,\n"
      "    updated_at TEXT NOT NULL\n"
      ");\n"
      "CREATE TABLE IF NOT EXISTS sync_peer_ids (\n"
      "    device_id TEXT NOT NULL,\n"
      "    entity_type TEXT NOT NULL,\n"
      "    peer_id INTEGER NOT NULL,\n"
      "    entity_uuid TEXT NOT NULL,\n"
      "    PRIMARY KEY (device_id, entity_type, peer_id)\n"
      ");\n");
}

util::Status hold_change(SyncDatabase& db, const SyncMessage& message, const MessageHeaders& headers,
                         const std::string& reason, const Clock& clock) {
  const std::string now = format_rfc3339(clock.now());
  std::vector<db::Value> params{message.message_id, message.device_id,
                                std::string(table_from_entity_type(message.entity_type)),
                                message.entity_uuid, write_json(message), headers_text(headers), reason, now, now};
  // Holding a message again changes only reason and updated_at. Held at 10:00 and again at 10:05,
  // it keeps its id, its held_at of 10:00 and its place in the order.
  auto r = db.run(
      "INSERT INTO sync_held_changes (message_id, device_id, entity_type, entity_uuid, message, headers, reason, "
      "held_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(message_id) DO UPDATE SET "
      "reason = excluded.reason, updated_at = excluded.updated_at",
      params);
  if (!r) return util::err("Failed to keep a change for later: " + r.error());
  return {};
}

util::Result<std::vector<HeldChange>> held_changes(SyncDatabase& db) {
  auto rows = db.run("SELECT id, message, headers, reason FROM sync_held_changes ORDER BY id", {});
  if (!rows) return util::err("Failed to read the changes kept for later: " + rows.error());
  std::vector<HeldChange> out;
  for (const auto& r : *rows) {
    HeldChange h;
    if (const auto* id = std::get_if<std::int64_t>(&r[0])) h.id = *id;
    const auto* message = std::get_if<std::string>(&r[1]);
    const auto* headers = std::get_if<std::string>(&r[2]);
    const auto* reason = std::get_if<std::string>(&r[3]);
    h.reason = reason ? *reason : std::string();
    auto parsed = message ? sync_message_from_json(*message) : util::Result<SyncMessage>(util::err("no text"));
    if (parsed) {
      h.message = std::move(parsed).value();
    } else {
      // The row is still returned with its id, so a caller can release it. This reason exists only
      // in the result; the table keeps the stored one.
      h.reason = "A kept change no longer reads: " + parsed.error();
    }
    if (headers) h.headers = headers_from(*headers);
    out.push_back(std::move(h));
  }
  return out;
}

util::Status release_held(SyncDatabase& db, std::int64_t id) {
  std::vector<db::Value> params{id};
  auto r = db.run("DELETE FROM sync_held_changes WHERE id = ?", params);
  if (!r) return util::err("Failed to release a kept change: " + r.error());
  return {};
}

util::Status update_held_reason(SyncDatabase& db, std::int64_t id, const std::string& reason, const Clock& clock) {
  std::vector<db::Value> params{reason, format_rfc3339(clock.now()), id};
  // ?1 is the first parameter again, the new reason: a row that already has it is not touched, and
  // its updated_at stays.
  auto r = db.run("UPDATE sync_held_changes SET reason = ?, updated_at = ? WHERE id = ? AND reason <> ?1", params);
  if (!r) return util::err("Failed to keep a change for later: " + r.error());
  return {};
}

util::Status learn_peer_id(SyncDatabase& db, const std::string& device_id, const std::string& table,
                           std::int64_t peer_id, const std::string& uuid) {
  std::vector<db::Value> params{device_id, table, peer_id, uuid};
  // The primary key spans the first three columns, so another uuid shown for the same device,
  // table and row id replaces the earlier one.
  auto r = db.run(
      "INSERT OR REPLACE INTO sync_peer_ids (device_id, entity_type, peer_id, entity_uuid) VALUES (?, ?, ?, ?)",
      params);
  if (!r) return util::err("Failed to record a device's row id: " + r.error());
  return {};
}

util::Result<std::optional<std::string>> peer_uuid(SyncDatabase& db, const std::string& device_id,
                                                   const std::string& table, std::int64_t peer_id) {
  std::vector<db::Value> params{device_id, table, peer_id};
  PEMBRIX_TRY(rows,
              db.run("SELECT entity_uuid FROM sync_peer_ids WHERE device_id = ? AND entity_type = ? AND peer_id = ?",
                     params));
  // An id not learned yet gives an empty optional; only a failed query is an error.
  if (rows->empty()) return std::optional<std::string>{};
  const auto* uuid = std::get_if<std::string>(&(*rows)[0][0]);
  return uuid ? std::optional<std::string>(*uuid) : std::optional<std::string>{};
}

}  // namespace devsync
