#include "sync/remote_apply.h"

#include "crypto/names.h"
#include "sync/snapshot.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

using Kind = ApplyOutcome::Kind;

ApplyOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }

// A database step that failed only because another connection held the
// database may succeed when the change comes again.
ApplyOutcome db_failure(std::string prefix, const std::string& cause) {
  const bool busy = cause.find("database is locked") != std::string::npos ||
                    cause.find("database table is locked") != std::string::npos;
  return {busy ? Kind::NotYet : Kind::Failed, std::move(prefix) + cause};
}

db::Value bound(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

util::Result<nlohmann::json> parse_payload(const std::string& text) {
  auto value = wire::parse_json_text(text);
  if (!value) return util::err("Failed to parse payload: " + value.error());
  return value;
}

// The local id of the document an item belongs to, by the document's uuid.
struct Parent {
  std::string_view member;  // "_invoice_uuid"
  std::string_view table;   // "invoices"
  std::string_view column;  // the item's "invoice_id"
  std::string_view what;    // "invoice"
};
constexpr Parent kInvoiceParent{"_invoice_uuid", "invoices", "invoice_id", "invoice"};
constexpr Parent kQuoteParent{"_quote_uuid", "quotes", "quote_id", "quote"};

struct Resolved {
  std::optional<std::int64_t> id;
  ApplyOutcome error;  // kind Applied when there is none
};

Resolved resolve_parent(SyncDatabase& db, const nlohmann::json& object, const Parent& parent, bool is_item_table) {
  const std::string prefix = "Failed to resolve " + std::string(parent.what) + " UUID: ";
  auto it = object.find(std::string(parent.member));
  if (it == object.end() || !it->is_string()) {
    // Without its document's uuid an item's invoice_id is the sender's own
    // row id, which names another document here, or none.
    if (is_item_table) return {std::nullopt, failed(prefix + "the item names no " + std::string(parent.what))};
    return {};
  }
  const std::string uuid = it->get<std::string>();
  std::vector<db::Value> params{uuid};
  auto rows = db.run("SELECT id FROM " + std::string(parent.table) + " WHERE uuid = ?", params);
  if (!rows) return {std::nullopt, db_failure(prefix, rows.error())};
  if (!rows->empty() && std::holds_alternative<std::int64_t>((*rows)[0][0])) {
    return {std::get<std::int64_t>((*rows)[0][0]), {}};
  }
  // The document comes later in the stream, or in another batch: the item
  // waits for it rather than being attached to the wrong document.
  if (is_item_table) return {std::nullopt, {Kind::NotYet, prefix + "no " + std::string(parent.what) + " has the uuid " + uuid}};
  return {};
}

ApplyOutcome upsert_entity(SyncDatabase& db, const std::string& table, const std::string& entity_uuid,
                           const nlohmann::json& value) {
  if (auto s = crypto::validate_table_name(table); !s) return failed(s.error());
  if (!value.is_object()) return failed("Payload is not an object");
  const Resolved invoice = resolve_parent(db, value, kInvoiceParent, table == "invoice_items");
  if (invoice.error.kind != Kind::Applied) return invoice.error;
  const Resolved quote = resolve_parent(db, value, kQuoteParent, table == "quote_items");
  if (quote.error.kind != Kind::Applied) return quote.error;
  auto known = db.columns_of(table);
  if (!known) return db_failure("Failed to upsert entity: ", known.error());

  std::vector<std::string> columns;
  std::vector<db::Value> values;
  bool has_uuid = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "id" || key == "_invoice_uuid" || key == "_quote_uuid") continue;
    // A name is put into SQL text only when it is one of the table's columns.
    if (!crypto::is_valid_column_name(key) || !(*known)->contains(key)) return failed("Invalid column name: " + key);
    columns.push_back(key);
    if (table == "invoice_items" && key == kInvoiceParent.column && invoice.id) {
      values.push_back(std::to_string(*invoice.id));
    } else if (table == "quote_items" && key == kQuoteParent.column && quote.id) {
      values.push_back(std::to_string(*quote.id));
    } else {
      values.push_back(bound(column_value_text(member)));
    }
    has_uuid = has_uuid || key == "uuid";
  }
  if (!has_uuid) {
    columns.push_back("uuid");
    values.push_back(entity_uuid);
  }

  std::vector<db::Value> uuid_param{entity_uuid};
  auto existing = db.run("SELECT id FROM " + table + " WHERE uuid = ?", uuid_param);
  if (!existing) return db_failure("Failed to upsert entity: ", existing.error());
  std::string sql;
  if (!existing->empty()) {
    // The row keeps its id, so the rows that refer to it stay attached.
    std::string assignments;
    std::vector<db::Value> params;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == "uuid") continue;
      if (!assignments.empty()) assignments += ", ";
      assignments += columns[i] + " = ?";
      params.push_back(values[i]);
    }
    if (assignments.empty()) return {};
    params.push_back(entity_uuid);
    auto r = db.run("UPDATE " + table + " SET " + assignments + " WHERE uuid = ?", params);
    if (!r) return db_failure("Failed to upsert entity: ", r.error());
    return {};
  }
  std::string names, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + columns[i];
    marks += i ? ", ?" : "?";
  }
  auto r = db.run("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
  if (!r) return db_failure("Failed to upsert entity: ", r.error());
  return {};
}

ApplyOutcome lock_invoice(SyncDatabase& db, const SyncMessage& message, const Clock& clock) {
  auto value = parse_payload(message.encrypted_payload);
  if (!value) return failed(value.error());
  if (!value->is_object()) return {};
  auto it = value->find("locked_at");
  if (it == value->end() || !it->is_string()) return {};
  std::vector<db::Value> params{it->get<std::string>(), format_rfc3339(clock.now()), message.entity_uuid};
  auto r = db.run("UPDATE invoices SET locked_at = ?, updated_at = ? WHERE uuid = ? AND locked_at IS NULL", params);
  if (!r) return db_failure("Failed to lock invoice: ", r.error());
  return {};
}

}  // namespace

util::Result<std::vector<std::vector<db::Value>>> SyncDatabase::run(const std::string& sql,
                                                                    std::span<const db::Value> params) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    auto stmt = conn_.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    it = statements_.emplace(sql, std::move(stmt).value()).first;
  }
  db::Statement& stmt = it->second;
  std::vector<std::vector<db::Value>> rows;
  if (auto s = stmt.bind(params); !s) {
    (void)stmt.reset();
    return std::move(s).take_error();
  }
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      (void)stmt.reset();
      return std::move(more).take_error();
    }
    if (!*more) break;
    std::vector<db::Value> row;
    for (int i = 0; i < stmt.column_count(); ++i) row.push_back(stmt.column(i));
    rows.push_back(std::move(row));
  }
  (void)stmt.reset();
  return rows;
}

util::Result<const std::set<std::string>*> SyncDatabase::columns_of(const std::string& table) {
  auto it = columns_.find(table);
  if (it == columns_.end()) {
    // The table name has passed the table check before it gets here.
    auto rows = conn_.query("PRAGMA table_info(" + table + ")");
    if (!rows) return std::move(rows).take_error();
    std::set<std::string> names;
    for (const auto& row : *rows) {
      if (const auto* name = row.find("name"); name && std::holds_alternative<std::string>(*name)) {
        names.insert(std::get<std::string>(*name));
      }
    }
    it = columns_.emplace(table, std::move(names)).first;
  }
  return &it->second;
}

std::optional<std::string> column_value_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return std::nullopt;
    case nlohmann::json::value_t::boolean: return std::string(value.get<bool>() ? "1" : "0");
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return value.dump();
  }
}

util::Result<std::optional<HLC>> recorded_stamp(SyncDatabase& db, std::string_view entity_uuid,
                                                std::string_view table) {
  std::vector<db::Value> params{std::string(entity_uuid), std::string(table)};
  auto rows = db.run(
      "SELECT hlc_wall_time, hlc_logical, hlc_node_id FROM sync_metadata WHERE entity_uuid = ? AND entity_type = ?",
      params);
  if (!rows) return util::err("Failed to query sync_metadata: " + rows.error());
  if (rows->empty()) return std::optional<HLC>{};
  const auto& r = (*rows)[0];
  const auto* wall = std::get_if<std::int64_t>(&r[0]);
  const auto* logical = std::get_if<std::int64_t>(&r[1]);
  const auto* node = std::get_if<std::string>(&r[2]);
  if (!wall || !logical || !node) return util::err("Failed to query sync_metadata: a clock record is not a stamp");
  return std::optional<HLC>(HLC{static_cast<std::uint64_t>(*wall), static_cast<std::uint32_t>(*logical), *node});
}

util::Status write_clock_record(SyncDatabase& db, std::string_view entity_uuid, std::string_view table,
                                const HLC& stamp, std::string_view checksum, const Clock& clock) {
  const std::string now = format_rfc3339(clock.now());
  std::vector<db::Value> params{std::string(entity_uuid),
                                std::string(table),
                                static_cast<std::int64_t>(stamp.wall_time),
                                static_cast<std::int64_t>(stamp.logical),
                                stamp.node_id,
                                std::string(checksum),
                                now,
                                now};
  auto r = db.run(
      "INSERT OR REPLACE INTO sync_metadata (entity_uuid, entity_type, hlc_wall_time, hlc_logical, hlc_node_id, "
      "checksum, is_synced, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
      params);
  if (!r) return util::err("Failed to update sync_metadata: " + r.error());
  return {};
}

ApplyOutcome apply_remote_change(SyncDatabase& db, const SyncMessage& message, const Clock& clock) {
  const std::string table(table_from_entity_type(message.entity_type));
  if (auto s = crypto::validate_table_name(table); !s) return failed(s.error());

  auto recorded = recorded_stamp(db, message.entity_uuid, table);
  if (!recorded) return db_failure("", recorded.error());
  if (*recorded && !(message.hlc > **recorded)) return {Kind::Skipped, {}};
  // A local change that has not gone out yet is newer than anything the
  // other devices sent before it; it wins when it is published.
  std::vector<db::Value> key{message.entity_uuid, table};
  auto pending = db.run("SELECT 1 FROM sync_outbox WHERE entity_uuid = ? AND entity_type = ? LIMIT 1", key);
  if (!pending) return db_failure("Failed to query sync_outbox: ", pending.error());
  if (!pending->empty()) return {Kind::Skipped, {}};

  ApplyOutcome done;
  switch (message.operation) {
    case SyncOperation::Upsert: {
      auto value = parse_payload(message.encrypted_payload);
      if (!value) return failed(value.error());
      done = upsert_entity(db, table, message.entity_uuid, *value);
      break;
    }
    case SyncOperation::Delete: {
      std::vector<db::Value> params{message.entity_uuid};
      if (auto r = db.run("DELETE FROM " + table + " WHERE uuid = ?", params); !r) {
        return db_failure("Failed to delete entity: ", r.error());
      }
      break;
    }
    case SyncOperation::Lock:
      if (table == "invoices") done = lock_invoice(db, message, clock);
      break;
  }
  if (done.kind != Kind::Applied) return done;
  if (auto s = write_clock_record(db, message.entity_uuid, table, message.hlc, message.checksum, clock); !s) {
    return db_failure("", s.error());
  }
  return {};
}

}  // namespace devsync
