#include "sync/remote_apply.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <set>

#include "crypto/envelope.h"
#include "sync/flat_row.h"
#include "sync/held_changes.h"
#include "sync/identity.h"
#include "sync/references.h"
#include "sync/row_text.h"
#include "sync/sql_names.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

using Kind = ApplyOutcome::Kind;
using nlohmann::json;

const std::string kRecordedStampSql =
    "SELECT hlc_wall_time, hlc_logical, hlc_node_id FROM sync_metadata WHERE entity_uuid = ? AND entity_type = ?";
// An entity's record is updated in place: replacing it would delete and
// insert the row with all three of its index entries on every change, and
// lose when the record was first made.
const std::string kClockRecordSql =
    "INSERT INTO sync_metadata (entity_uuid, entity_type, hlc_wall_time, hlc_logical, hlc_node_id, checksum, "
    "is_synced, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?) ON CONFLICT (entity_uuid, entity_type) "
    "DO UPDATE SET hlc_wall_time = excluded.hlc_wall_time, hlc_logical = excluded.hlc_logical, "
    "hlc_node_id = excluded.hlc_node_id, checksum = excluded.checksum, is_synced = 1, synced_at = NULL, "
    "updated_at = excluded.updated_at";
const std::string kLocalInvoiceSql =
    "SELECT locked_at, pdf_data IS NOT NULL AND pdf_data <> '', id FROM invoices WHERE uuid = ?";

ApplyOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
ApplyOutcome not_yet(std::string text) { return {Kind::NotYet, std::move(text)}; }
ApplyOutcome lost() { return {Kind::Lost, {}}; }
bool ok(const ApplyOutcome& o) { return o.kind == Kind::Applied; }

// A database step that failed only because another connection held the
// database may succeed when the change comes again.
ApplyOutcome db_failure(std::string prefix, const std::string& cause) {
  const bool busy = cause.find("database is locked") != std::string::npos ||
                    cause.find("database table is locked") != std::string::npos;
  return {busy ? Kind::NotYet : Kind::Failed, std::move(prefix) + cause};
}

// Most payloads are one flat row, which the flat reader reads as the full
// reader does, in a fraction of its time.
util::Result<json> read_json(std::string_view text) {
  if (auto flat = read_flat_object(text)) return std::move(*flat);
  return wire::parse_json_text(text);
}

util::Result<json> parse_payload(const std::string& text) {
  auto value = read_json(text);
  if (!value) return util::err("Failed to parse payload: " + value.error());
  return value;
}

// The values of one statement as views, beside the texts made for them (a
// number's JSON text, a resolved id); a deque keeps each made text where it
// is as more are added, so the views stay good.
struct Bound {
  std::vector<db::ValueView> values;
  std::deque<std::string> made;

  void add_null() { values.push_back(db::ValueView::null()); }
  void add_text(std::string_view text) { values.push_back(db::ValueView::of_text(text)); }
  void add_made(std::string text) {
    made.push_back(std::move(text));
    values.push_back(db::ValueView::of_text(made.back()));
  }
};

// A member's value bound as column_value_text makes it.
void bind_json(const json& value, Bound& out) {
  switch (value.type()) {
    case json::value_t::null: out.add_null(); break;
    case json::value_t::boolean: out.add_text(value.get<bool>() ? "1" : "0"); break;
    case json::value_t::string: out.add_text(value.get_ref<const std::string&>()); break;
    default: out.add_made(value.dump()); break;
  }
}

// A received row as the apply reads it. JsonRow is any JSON object; FlatRow
// is the common payload, one flat object (flat_row.h), read without building
// a JSON tree: its members point into the payload's text and are put in the
// order of their keys, a key given twice keeping its last value, as the JSON
// reader has it. Both give the same answers for the same text.
class JsonRow {
 public:
  explicit JsonRow(const json& object) : object_(object) {}

  std::optional<std::string_view> text(std::string_view key) const {
    const json* m = find(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return std::string_view(m->get_ref<const std::string&>());
  }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return object_.size(); }
  std::optional<std::int64_t> integer(std::string_view key) const {
    const json* m = find(key);
    if (m == nullptr || !m->is_number_integer()) return std::nullopt;
    return m->get<std::int64_t>();
  }
  // Binds the member, when there is one.
  bool bind(std::string_view key, Bound& out) const {
    const json* m = find(key);
    if (m == nullptr) return false;
    bind_json(*m, out);
    return true;
  }
  // f(key, member) for each member in ascending order of the keys; a member
  // answers integer() (for a number without fraction) and bind(out).
  template <class F>
  bool each(F&& f) const {
    for (const auto& [key, value] : object_.items()) {
      if (!f(std::string_view(key), Member{value})) return false;
    }
    return true;
  }

 private:
  struct Member {
    const json& value;
    std::optional<std::int64_t> integer() const {
      if (!value.is_number_integer()) return std::nullopt;
      return value.get<std::int64_t>();
    }
    void bind(Bound& out) const { bind_json(value, out); }
  };
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const json& object_;
};

class FlatRow {
 public:
  // The row a payload text holds, when it is one flat object.
  static std::optional<FlatRow> read(std::string_view text) {
    FlatRow row;
    row.members_.reserve(32);  // a row of the widest table
    if (!read_flat_members(text, row.members_)) return std::nullopt;
    std::stable_sort(row.members_.begin(), row.members_.end(),
                     [](const FlatValue& a, const FlatValue& b) { return a.key < b.key; });
    // Of equal keys, the last written stands.
    auto last = std::unique(row.members_.rbegin(), row.members_.rend(),
                            [](const FlatValue& a, const FlatValue& b) { return a.key == b.key; });
    row.members_.erase(row.members_.begin(), last.base());
    return row;
  }

  std::optional<std::string_view> text(std::string_view key) const {
    const FlatValue* m = find(key);
    if (m == nullptr || m->kind != FlatValue::Kind::Text) return std::nullopt;
    return m->text;
  }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return members_.size(); }
  std::optional<std::int64_t> integer(std::string_view key) const {
    const FlatValue* m = find(key);
    if (m == nullptr) return std::nullopt;
    return Member{*m}.integer();
  }
  bool bind(std::string_view key, Bound& out) const {
    const FlatValue* m = find(key);
    if (m == nullptr) return false;
    Member{*m}.bind(out);
    return true;
  }
  template <class F>
  bool each(F&& f) const {
    for (const FlatValue& m : members_) {
      if (!f(m.key, Member{m})) return false;
    }
    return true;
  }

 private:
  struct Member {
    const FlatValue& value;
    std::optional<std::int64_t> integer() const {
      if (value.kind != FlatValue::Kind::Integer) return std::nullopt;
      return value.integer;
    }
    void bind(Bound& out) const {
      switch (value.kind) {
        case FlatValue::Kind::Null: out.add_null(); break;
        case FlatValue::Kind::Bool: out.add_text(value.boolean ? "1" : "0"); break;
        case FlatValue::Kind::Text: out.add_text(value.text); break;
        // A number is bound as the text the JSON writer gives it.
        case FlatValue::Kind::Integer: out.add_made(std::to_string(value.integer)); break;
        case FlatValue::Kind::Real: out.add_made(json(value.real).dump()); break;
      }
    }
  };
  const FlatValue* find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const FlatValue& m, std::string_view k) { return m.key < k; });
    return it != members_.end() && it->key == key ? &*it : nullptr;
  }
  std::vector<FlatValue> members_;
};

// The uuids a sender put beside a row's ids: its references header, or an
// item's "references" object; for each column a uuid, something else (the
// sender could not name the row) or nothing.
class References {
 public:
  References() = default;
  explicit References(const json& object) : json_(&object) {}
  explicit References(const FlatRow& flat) : flat_(&flat) {}

  enum class Named { Nothing, Uuid, Other };
  Named of(std::string_view column, std::string_view& uuid) const {
    if (flat_ != nullptr) {
      if (auto text = flat_->text(column)) {
        uuid = *text;
        return Named::Uuid;
      }
      return flat_->has(column) ? Named::Other : Named::Nothing;
    }
    if (json_ != nullptr) {
      auto it = json_->find(column);
      if (it == json_->end()) return Named::Nothing;
      if (!it->is_string()) return Named::Other;
      uuid = it->get_ref<const std::string&>();
      return Named::Uuid;
    }
    return Named::Nothing;
  }
  bool given() const { return json_ != nullptr || flat_ != nullptr; }

 private:
  const json* json_ = nullptr;
  const FlatRow* flat_ = nullptr;
};

}  // namespace

struct ReadAhead::Rows {
  std::optional<FlatRow> payload;  // when the payload is one flat object
  std::optional<std::string> references_text;
  std::optional<FlatRow> references;  // when that header is one flat object
};

namespace {

// Filled in place: the rows point into the texts they were read from, the
// references header's among them, which a move could put elsewhere.
void read_rows(ReadAhead::Rows& out, const SyncMessage& message, const MessageHeaders& headers) {
  out.payload = FlatRow::read(message.encrypted_payload);
  out.references_text = header_value(headers, kReferencesHeader);
  if (out.references_text) out.references = FlatRow::read(*out.references_text);
}

// One received change and what it came with.
struct Change {
  SyncDatabase& db;
  const SyncMessage& message;
  const MessageHeaders& headers;
  const Clock& clock;
  std::string table;
  const ReadAhead::Rows* ahead = nullptr;
  std::optional<ReadAhead::Rows> own;  // read here when nothing was read ahead

  const ReadAhead::Rows& rows() {
    if (ahead == nullptr) {
      read_rows(own.emplace(), message, headers);
      ahead = &*own;
    }
    return *ahead;
  }
};

util::Result<std::optional<std::int64_t>> local_id_of(SyncDatabase& db, std::string_view table,
                                                      const std::string& uuid) {
  return db.id_of_uuid(std::string(table), uuid);
}

struct Resolved {
  std::optional<std::int64_t> id;
  ApplyOutcome error;  // kind Applied when there is none
};

// "Failed to resolve customer UUID: ", made only for an error.
std::string resolve_failure(const ReferenceColumn& ref) {
  return "Failed to resolve " + std::string(ref.what) + " UUID: ";
}

Resolved by_uuid(SyncDatabase& db, const ReferenceColumn& ref, const std::string& uuid) {
  auto id = local_id_of(db, ref.target, uuid);
  if (!id || !*id) {
    const std::string prefix = resolve_failure(ref);
    if (!id) return {std::nullopt, db_failure(prefix, id.error())};
    // The row comes later in the stream, or in another batch: the change
    // waits for it rather than naming another row.
    return {std::nullopt, not_yet(prefix + "no " + std::string(ref.what) + " has the uuid " + uuid)};
  }
  return {*id, {}};
}

// This device's id of the row a payload's reference column names (the
// sender's `number`): by the uuid the sender put beside it, by an item's
// document uuid, or, for a sender that names no uuids, by the uuid that
// sender has shown for that id in an earlier change.
template <class Row>
Resolved resolve_reference(Change& c, const ReferenceColumn& ref, std::int64_t number, const Row& object,
                           const References& refs) {
  const ItemTable* items = item_table_of_items(ref.table);
  const bool parent = items && items->parent_column == ref.column;
  // An item names its document by the document's uuid in the payload itself.
  if (parent) {
    if (auto uuid = object.text(items->parent_member)) return by_uuid(c.db, ref, std::string(*uuid));
  }
  std::string_view named;
  switch (refs.of(ref.column, named)) {
    case References::Named::Uuid: return by_uuid(c.db, ref, std::string(named));
    case References::Named::Other:
      return {std::nullopt, failed(resolve_failure(ref) + "the sending device cannot name its " + std::string(ref.what) + " " +
                                   std::to_string(number))};
    case References::Named::Nothing: break;
  }
  // Without its document's uuid an item's parent id is the sender's own row
  // id, which names another document here, or none.
  if (parent) return {std::nullopt, failed(resolve_failure(ref) + "the item names no " + std::string(ref.what))};
  auto uuid = peer_uuid(c.db, c.message.device_id, std::string(ref.target), number);
  if (!uuid) return {std::nullopt, db_failure(resolve_failure(ref), uuid.error())};
  if (!*uuid) {
    return {std::nullopt, not_yet(resolve_failure(ref) + "device " + c.message.device_id + " has not sent its " +
                                  std::string(ref.what) + " " + std::to_string(number))};
  }
  return by_uuid(c.db, ref, **uuid);
}

// A document number is unique on a device; a received document that brings a
// number another document holds here waits until one of them is renumbered
// or deleted, and says so in every pass. Asked only once a write has failed,
// since the number's own unique index refuses such a write.
template <class Row>
ApplyOutcome check_number(Change& c, const std::string& table, const std::string& uuid, const Row& object) {
  const char* column = table == "invoices" ? "invoice_number" : table == "quotes" ? "quote_number" : nullptr;
  if (column == nullptr) return {};
  auto number = object.text(column);
  if (!number) return {};
  std::vector<db::ValueView> params{db::ValueView::of_text(*number), db::ValueView::of_text(uuid)};
  auto rows = c.db.run_views("SELECT 1 FROM " + table + " WHERE " + column + " = ? AND (uuid IS NULL OR uuid <> ?) LIMIT 1",
                       params);
  if (!rows) return db_failure("Failed to upsert entity: ", rows.error());
  if (rows->empty()) return {};
  const std::string what = table == "invoices" ? "Invoice" : "Quote";
  return not_yet(what + " number " + std::string(*number) + " is used by two " +
                 (table == "invoices" ? "invoices" : "quotes") + ": one on this device and " + uuid +
                 " from device " + c.message.device_id +
                 "; the received one waits until one of them is renumbered or deleted");
}

// Customer fields are stored encrypted under the data key of the device that
// wrote them; a row this device cannot read would break its customer list.
template <class Row>
ApplyOutcome check_readable(Change& c, const Row& object) {
  if (c.table != "customers") return {};
  for (const char* field : {"name", "address", "postal_code", "city", "country"}) {
    auto text = object.text(field);
    if (!text || text->empty()) continue;
    auto plain = crypto::decrypt_data(*text);
    if (plain) continue;
    if (plain.error() == "Vault is locked") return not_yet("Cannot read customer " + c.message.entity_uuid + ": Vault is locked");
    return not_yet("Cannot read customer " + c.message.entity_uuid +
                   ": its fields are encrypted under another password, the devices' passwords differ (" +
                   plain.error() + ")");
  }
  return {};
}

struct Written {
  std::optional<std::int64_t> id;  // the row's local id
  ApplyOutcome outcome;
  bool inserted = false;  // a new row, not one that was here
};

// Writes one row by its uuid: an existing row is updated in place (it keeps
// its id, so the rows that refer to it stay attached), a new one inserted.
// `parent_id`, when given, is written as an item's document id.
template <class Row>
Written write_row(Change& c, const std::string& table, const std::string& uuid, const Row& object,
                  const References& refs, std::optional<std::int64_t> parent_id = std::nullopt) {
  if (auto s = validate_table_name(table); !s) return {std::nullopt, failed(s.error())};
  auto known = c.db.columns_of(table);
  if (!known) return {std::nullopt, db_failure("Failed to upsert entity: ", known.error())};
  const ItemTable* items = item_table_of_items(table);
  // The table's few reference columns, looked up once for all its members.
  std::vector<const ReferenceColumn*> table_refs;
  for (const auto& r : reference_columns()) {
    if (r.table == table) table_refs.push_back(&r);
  }

  // Rows of one table come with the same members from one sender; a row
  // whose names are those of the last row written into its table in this
  // pass has them checked already, and writes by the statement made then.
  SyncDatabase::RowStatements& last = c.db.row_statements(table);
  std::size_t named = 0;
  const bool same_names = object.each([&](std::string_view name, const auto&) {
                            if (name == "id" || name == "_invoice_uuid" || name == "_quote_uuid") return true;
                            return named < last.names.size() && last.names[named++] == name;
                          }) &&
                          named == last.names.size() && !last.names.empty();

  std::vector<std::string_view> columns;  // the object's own keys
  Bound bound;
  columns.reserve(object.size() + 1);
  bound.values.reserve(object.size() + 1);
  bool has_uuid = false;
  Written refused;
  const bool read = object.each([&](std::string_view name, const auto& member) {
    if (name == "id" || name == "_invoice_uuid" || name == "_quote_uuid") return true;
    // A name is put into SQL text only when it is one of the table's columns.
    if (!same_names && (!is_valid_column_name(name) || !(*known)->contains(name))) {
      refused = {std::nullopt, failed("Invalid column name: " + std::string(name))};
      return false;
    }
    columns.push_back(name);
    has_uuid = has_uuid || name == "uuid";
    if (parent_id && items && name == items->parent_column) {
      bound.add_made(std::to_string(*parent_id));
      return true;
    }
    const ReferenceColumn* ref = nullptr;
    for (const ReferenceColumn* r : table_refs) {
      if (r->column == name) ref = r;
    }
    if (ref != nullptr) {
      if (auto number = member.integer()) {
        Resolved resolved = resolve_reference(c, *ref, *number, object, refs);
        if (!ok(resolved.error)) {
          refused = {std::nullopt, resolved.error};
          return false;
        }
        bound.add_made(std::to_string(*resolved.id));
        return true;
      }
    }
    member.bind(bound);
    return true;
  });
  if (!read) return refused;
  if (!same_names) {
    last.names.assign(columns.begin(), columns.end());
    last.insert.clear();
    last.update.clear();
  }
  if (!has_uuid) {
    columns.push_back("uuid");
    bound.add_text(uuid);
  }

  // A write that fails may have met a document number taken here.
  auto write_failed = [&](const std::string& cause) -> Written {
    if (auto n = check_number(c, table, uuid, object); !ok(n)) return {std::nullopt, n};
    return {std::nullopt, db_failure("Failed to upsert entity: ", cause)};
  };
  auto existing = local_id_of(c.db, table, uuid);
  if (!existing) return write_failed(existing.error());
  if (*existing) {
    std::vector<db::ValueView> params;
    params.reserve(bound.values.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != "uuid") params.push_back(bound.values[i]);
    }
    if (params.empty()) return {*existing, {}};
    if (last.update.empty()) {
      std::string& sql = last.update;
      sql.append("UPDATE ").append(table).append(" SET ");
      const std::size_t head = sql.size();
      for (std::string_view column : columns) {
        if (column == "uuid") continue;
        if (sql.size() > head) sql += ", ";
        sql.append(column).append(" = ?");
      }
      sql += " WHERE uuid = ?";
    }
    params.push_back(db::ValueView::of_text(uuid));
    auto r = c.db.run_views(last.update, params);
    if (!r) return write_failed(r.error());
    return {*existing, {}};
  }
  if (last.insert.empty()) {
    std::string& sql = last.insert;
    sql.reserve(32 + table.size() + 24 * columns.size());
    sql.append("INSERT INTO ").append(table).append(" (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) sql += ", ";
      sql.append(columns[i]);
    }
    sql += ") VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
  }
  auto r = c.db.run_views(last.insert, bound.values);
  if (!r) return write_failed(r.error());
  return {c.db.connection().last_insert_rowid(), {}, true};
}

std::optional<json> header_json_value(const MessageHeaders& headers, std::string_view name) {
  auto text = header_value(headers, name);
  if (!text) return std::nullopt;
  // The item list of a document without items, as every sender writes it.
  if (*text == "[]") return json::array();
  auto value = read_json(*text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// Leaves the document with exactly the items the sender listed: each written
// by its uuid under this document, every other item of it removed. A
// document inserted just now has no other items: its id is new to its table
// (the ids count up and are never given again), and an item can name only a
// document that is there.
ApplyOutcome write_items(Change& c, const ItemTable& items, std::int64_t document_id, bool new_document,
                         const json& list) {
  if (!list.is_array()) return failed("Failed to upsert entity: the item list is not an array");
  std::set<std::string> listed;
  for (const auto& element : list) {
    const json* row = element.is_object() && element.contains("row") ? &element["row"] : nullptr;
    if (row == nullptr || !row->is_object()) return failed("Failed to upsert entity: an item of the list is no row");
    const JsonRow item(*row);
    auto uuid = item.text("uuid");
    if (!uuid) return failed("Failed to upsert entity: an item of the list has no uuid");
    const References refs = element.contains("references") && element["references"].is_object()
                                ? References(element["references"])
                                : References();
    Written w = write_row(c, std::string(items.items), std::string(*uuid), item, refs, document_id);
    if (!ok(w.outcome)) return w.outcome;
    if (!new_document) listed.insert(std::string(*uuid));
  }
  if (new_document) return {};
  std::vector<db::Value> params{document_id};
  auto rows = c.db.run("SELECT uuid FROM " + std::string(items.items) + " WHERE " + std::string(items.parent_column) +
                           " = ?",
                       params);
  if (!rows) return db_failure("Failed to upsert entity: ", rows.error());
  for (const auto& r : *rows) {
    const auto* uuid = std::get_if<std::string>(&r[0]);
    if (uuid == nullptr || listed.contains(*uuid)) continue;
    std::vector<db::Value> key{*uuid};
    if (auto d = c.db.run("DELETE FROM " + std::string(items.items) + " WHERE uuid = ?", key); !d) {
      return db_failure("Failed to upsert entity: ", d.error());
    }
  }
  return {};
}

// The whole row with its references, and for a document the item list it
// came with; a sender that names no uuids teaches this device its row id.
template <class Row>
ApplyOutcome write_entity(Change& c, const Row& object) {
  if (auto r = check_readable(c, object); !ok(r)) return r;
  const ReadAhead::Rows& rows = c.rows();
  std::optional<json> json_refs =
      rows.references_text && !rows.references ? header_json_value(c.headers, kReferencesHeader) : std::nullopt;
  const References refs = rows.references                        ? References(*rows.references)
                          : json_refs && json_refs->is_object() ? References(*json_refs)
                                                                : References();
  Written w = write_row(c, c.table, c.message.entity_uuid, object, refs);
  if (!ok(w.outcome)) return w.outcome;
  if (const ItemTable* items = item_table_of_document(c.table); items && w.id) {
    if (auto list = header_json_value(c.headers, kItemsHeader)) {
      if (auto r = write_items(c, *items, *w.id, w.inserted, *list); !ok(r)) return r;
    }
  }
  if (!rows.references_text) {
    if (auto id = object.integer("id")) {
      if (auto s = learn_peer_id(c.db, c.message.device_id, c.table, *id, c.message.entity_uuid); !s) {
        return db_failure("", s.error());
      }
    }
  }
  return {};
}

struct LocalInvoice {
  bool exists = false;
  std::optional<std::string> locked_at;
  bool has_pdf = false;
};

util::Result<LocalInvoice> local_invoice(SyncDatabase& db, const std::string& uuid) {
  std::vector<db::Value> params{uuid};
  PEMBRIX_TRY(rows, db.run(kLocalInvoiceSql, params));
  LocalInvoice out;
  // The write that may follow looks the same row up by its uuid.
  const auto* id = rows->empty() ? nullptr : std::get_if<std::int64_t>(&(*rows)[0][2]);
  db.know_id("invoices", uuid, id ? std::optional<std::int64_t>(*id) : std::nullopt);
  if (rows->empty()) return out;
  out.exists = true;
  if (const auto* at = std::get_if<std::string>(&(*rows)[0][0])) out.locked_at = *at;
  if (const auto* pdf = std::get_if<std::int64_t>(&(*rows)[0][1])) out.has_pdf = *pdf != 0;
  return out;
}

// An item change belongs to an edit of its document: it loses when the
// document is locked here, has a local change waiting, or holds a newer
// stamp than the item change (the item then belongs to an older edit).
ApplyOutcome check_document_of_item(Change& c, const ItemTable& items, const std::optional<std::string>& document) {
  if (!document) return {};
  if (items.document == "invoices") {
    auto inv = local_invoice(c.db, *document);
    if (!inv) return db_failure("Failed to upsert entity: ", inv.error());
    if (inv->locked_at) return lost();
  }
  auto pending = c.db.has_pending_change(*document, items.document);
  if (!pending) return db_failure("Failed to query sync_outbox: ", pending.error());
  if (*pending) return lost();
  auto recorded = recorded_stamp(c.db, *document, items.document);
  if (!recorded) return db_failure("", recorded.error());
  if (*recorded && **recorded > c.message.hlc) {
    // A newer state of the document that already holds this item (its item
    // list came with it) leaves nothing to do.
    auto here = local_id_of(c.db, items.items, c.message.entity_uuid);
    if (!here) return db_failure("", here.error());
    return *here && c.message.operation == SyncOperation::Upsert ? ApplyOutcome{Kind::Skipped, {}} : lost();
  }
  return {};
}

util::Result<std::optional<std::string>> document_of_local_item(SyncDatabase& db, const ItemTable& items,
                                                                const std::string& uuid) {
  std::vector<db::Value> params{uuid};
  PEMBRIX_TRY(rows, db.run("SELECT d.uuid FROM " + std::string(items.items) + " i JOIN " +
                               std::string(items.document) + " d ON d.id = i." + std::string(items.parent_column) +
                               " WHERE i.uuid = ?",
                           params));
  if (rows->empty()) return std::optional<std::string>{};
  const auto* d = std::get_if<std::string>(&(*rows)[0][0]);
  return d ? std::optional<std::string>(*d) : std::optional<std::string>{};
}

// An upsert of an invoice that is locked here applies only as the status
// change a locked invoice still takes (from a device that holds the same
// lock); any other change of it loses.
template <class Row>
ApplyOutcome update_locked_invoice(Change& c, const Row& object, const std::string& locked_at) {
  if (object.text("locked_at") != std::optional<std::string_view>(locked_at)) return lost();
  std::string assignments;
  Bound bound;
  for (const char* column : {"status", "paid_at", "updated_at"}) {
    if (!object.bind(column, bound)) continue;
    assignments += std::string(assignments.empty() ? "" : ", ") + column + " = ?";
  }
  if (assignments.empty()) return {};
  bound.add_text(c.message.entity_uuid);
  if (auto r = c.db.run_views("UPDATE invoices SET " + assignments + " WHERE uuid = ?",
                        bound.values);
      !r) {
    return db_failure("Failed to upsert entity: ", r.error());
  }
  return {};
}

template <class Row>
ApplyOutcome upsert_row(Change& c, const Row& object) {
  if (c.table == "invoices") {
    auto inv = local_invoice(c.db, c.message.entity_uuid);
    if (!inv) return db_failure("Failed to upsert entity: ", inv.error());
    if (inv->locked_at) return update_locked_invoice(c, object, *inv->locked_at);
  }
  if (const ItemTable* items = item_table_of_items(c.table)) {
    auto document = object.text(items->parent_member);
    if (auto r = check_document_of_item(c, *items, document ? std::optional<std::string>(*document) : std::nullopt);
        !ok(r)) {
      return r;
    }
  }
  return write_entity(c, object);
}

// The payload as one flat row; none when it is no flat object.
const FlatRow* flat_payload(Change& c) {
  const auto& payload = c.rows().payload;
  return payload ? &*payload : nullptr;
}

ApplyOutcome upsert(Change& c) {
  // The table's name was checked before the change came here.
  if (const FlatRow* flat = flat_payload(c)) return upsert_row(c, *flat);
  auto value = parse_payload(c.message.encrypted_payload);
  if (!value) return failed(value.error());
  if (!value->is_object()) return failed("Payload is not an object");
  return upsert_row(c, JsonRow(*value));
}

// A random UUID (version 4) for an outbox entry the pass queues itself.
util::Result<std::string> new_message_id() {
  std::array<std::uint8_t, 16> b{};
  PEMBRIX_TRY(filled, system_random().fill(b));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    append_hex(std::span(b).subspan(i, 1), out);
  }
  return out;
}

// The time of queueing in the form the interface writes ("...T12:00:00.250Z"),
// so the outbox keeps one order by its created_at texts.
std::string queue_time(const Clock& clock) {
  const std::string full = format_rfc3339(std::chrono::floor<std::chrono::milliseconds>(clock.now()));
  const std::size_t zone = full.find('+');
  std::string out = full.substr(0, zone);
  if (out.find('.') == std::string::npos) out += ".000";
  return out + "Z";
}

// An invoice's links from the appointments it billed are let go with it, as
// the interface's own delete of an invoice lets them go; neither sends a
// change of them.
bool freed_with_invoice(const ReferenceColumn& ref) {
  return ref.table == "appointments" && ref.column == "invoice_id";
}

// Whether a row of this device still names the row with this id by a
// reference that a delete of it would not take along (a document's items go
// with their document, and an invoice frees its appointments).
util::Result<bool> still_named(SyncDatabase& db, std::string_view table, std::int64_t id) {
  for (const auto& ref : reference_columns()) {
    if (ref.target != table) continue;
    const ItemTable* items = item_table_of_items(ref.table);
    if (items && items->parent_column == ref.column) continue;
    if (freed_with_invoice(ref)) continue;
    std::vector<db::Value> params{id};
    PEMBRIX_TRY(rows, db.run("SELECT 1 FROM " + std::string(ref.table) + " WHERE " + std::string(ref.column) +
                                 " = ? LIMIT 1",
                             params));
    if (!rows->empty()) return true;
  }
  return false;
}

// A delete of a row that rows of this device still name (an invoice made
// here for a customer that another device deleted meanwhile) cannot apply, as
// the same delete made here would be refused. It loses, and the row goes out
// again as it is here, stamped above the delete, so the devices that deleted
// it get it back with the rows that name it, instead of keeping those rows
// back for good. False when the delete can go ahead.
util::Result<bool> keep_named_row(Change& c) {
  PEMBRIX_TRY(id, local_id_of(c.db, c.table, c.message.entity_uuid));
  if (!*id) return false;
  PEMBRIX_TRY(named, still_named(c.db, c.table, **id));
  if (!*named) return false;
  std::vector<db::Value> key{**id};
  PEMBRIX_TRY(rows, c.db.connection().query("SELECT * FROM " + c.table + " WHERE id = ?", key));
  if (rows->empty()) return false;
  PEMBRIX_TRY(payload, row_to_json_text((*rows)[0]));
  PEMBRIX_TRY(message_id, new_message_id());
  std::vector<db::Value> entry{*message_id,
                               c.message.entity_uuid,
                               c.table,
                               std::string("upsert"),
                               *payload,
                               static_cast<std::int64_t>(unix_millis(c.clock.now())),
                               std::int64_t{0},
                               queue_time(c.clock)};
  PEMBRIX_TRY(queued, c.db.run("INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, "
                               "hlc_wall_time, hlc_logical, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                               entry));
  (void)queued;
  PEMBRIX_TRY(recorded,
              write_clock_record(c.db, c.message.entity_uuid, c.table, c.message.hlc, c.message.checksum, c.clock));
  return true;
}

ApplyOutcome remove(Change& c) {
  if (c.table == "invoices") {
    auto inv = local_invoice(c.db, c.message.entity_uuid);
    if (!inv) return db_failure("Failed to delete entity: ", inv.error());
    if (inv->locked_at) return lost();
  }
  if (auto kept = keep_named_row(c); !kept) {
    return db_failure("Failed to delete entity: ", kept.error());
  } else if (*kept) {
    return lost();
  }
  if (const ItemTable* items = item_table_of_items(c.table)) {
    auto document = document_of_local_item(c.db, *items, c.message.entity_uuid);
    if (!document) return db_failure("Failed to delete entity: ", document.error());
    if (auto r = check_document_of_item(c, *items, *document); !ok(r)) return r;
  }
  std::vector<db::Value> params{c.message.entity_uuid};
  for (const auto& ref : reference_columns()) {
    if (ref.target != c.table || !freed_with_invoice(ref)) continue;
    const std::string column(ref.column);
    if (auto r = c.db.run("UPDATE " + std::string(ref.table) + " SET " + column + " = NULL WHERE " + column +
                              " = (SELECT id FROM " + c.table + " WHERE uuid = ?)",
                          params);
        !r) {
      return db_failure("Failed to delete entity: ", r.error());
    }
  }
  if (auto r = c.db.run("DELETE FROM " + c.table + " WHERE uuid = ?", params); !r) {
    return db_failure("Failed to delete entity: ", r.error());
  }
  return {};
}

// A lock is final: it applies whatever the stamps, over an unlocked edit made
// here, and carries the invoice as issued. A lock whose payload is the row
// (as this program and the interface send it) writes that row, its PDF and
// the items sent with it; one that holds only the lock time sets it.
template <class Row>
ApplyOutcome lock_row(Change& c, bool newer, const Row* object) {
  auto locked_at = object ? object->text("locked_at") : std::nullopt;
  if (!locked_at) return newer ? ApplyOutcome{} : ApplyOutcome{Kind::Skipped, {}};
  auto inv = local_invoice(c.db, c.message.entity_uuid);
  if (!inv) return db_failure("Failed to lock invoice: ", inv.error());
  auto pdf = object->text("pdf_data");
  if (inv->locked_at) {
    // Already issued here: the lock time stays; a PDF missing here is taken.
    if (!inv->has_pdf && pdf && !pdf->empty()) {
      std::vector<db::ValueView> params{db::ValueView::of_text(*pdf), db::ValueView::of_text(c.message.entity_uuid)};
      if (auto r = c.db.run_views("UPDATE invoices SET pdf_data = ? WHERE uuid = ?", params);
          !r) {
        return db_failure("Failed to lock invoice: ", r.error());
      }
      return {};
    }
    return newer ? ApplyOutcome{} : ApplyOutcome{Kind::Skipped, {}};
  }
  if (object->has("invoice_number")) return write_entity(c, *object);
  if (!inv->exists) return not_yet("Failed to lock invoice: no invoice has the uuid " + c.message.entity_uuid);
  const std::string now = format_rfc3339(c.clock.now());
  std::vector<db::ValueView> params{db::ValueView::of_text(*locked_at), db::ValueView::of_text(now),
                                    pdf ? db::ValueView::of_text(*pdf) : db::ValueView::null(),
                                    db::ValueView::of_text(c.message.entity_uuid)};
  auto r = c.db.run_views(
      "UPDATE invoices SET locked_at = ?, updated_at = ?, pdf_data = COALESCE(?, pdf_data) WHERE uuid = ? AND "
      "locked_at IS NULL",
      params);
  if (!r) return db_failure("Failed to lock invoice: ", r.error());
  return {};
}

ApplyOutcome lock(Change& c, bool newer) {
  if (const FlatRow* flat = flat_payload(c)) return lock_row(c, newer, flat);
  auto value = parse_payload(c.message.encrypted_payload);
  if (!value) return failed(value.error());
  if (!value->is_object()) return lock_row<JsonRow>(c, newer, nullptr);
  const JsonRow row(*value);
  return lock_row(c, newer, &row);
}

}  // namespace

std::optional<std::string> column_value_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return std::nullopt;
    case nlohmann::json::value_t::boolean: return std::string(value.get<bool>() ? "1" : "0");
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return value.dump();
  }
}

void prepare_for_changes(SyncDatabase& db) {
  for (const std::string* sql : {&kRecordedStampSql, &kClockRecordSql, &kLocalInvoiceSql}) (void)db.prepare(*sql);
}

util::Result<std::optional<HLC>> recorded_stamp(SyncDatabase& db, std::string_view entity_uuid,
                                                std::string_view table) {
  const db::ValueView params[] = {db::ValueView::of_text(entity_uuid), db::ValueView::of_text(table)};
  auto rows = db.run_views(kRecordedStampSql, params);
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
  const db::ValueView params[] = {db::ValueView::of_text(entity_uuid),
                                  db::ValueView::of_text(table),
                                  db::ValueView::of_integer(static_cast<std::int64_t>(stamp.wall_time)),
                                  db::ValueView::of_integer(static_cast<std::int64_t>(stamp.logical)),
                                  db::ValueView::of_text(stamp.node_id),
                                  db::ValueView::of_text(checksum),
                                  db::ValueView::of_text(now),
                                  db::ValueView::of_text(now)};
  auto r = db.run_views(kClockRecordSql, params);
  if (!r) return util::err("Failed to update sync_metadata: " + r.error());
  return {};
}

ReadAhead::ReadAhead() = default;
ReadAhead::ReadAhead(ReadAhead&&) noexcept = default;
ReadAhead& ReadAhead::operator=(ReadAhead&&) noexcept = default;
ReadAhead::~ReadAhead() = default;

ReadAhead ReadAhead::of(const SyncMessage& message, const MessageHeaders& headers) {
  ReadAhead out;
  if (message.operation == SyncOperation::Delete) return out;
  out.rows_ = std::make_unique<Rows>();
  read_rows(*out.rows_, message, headers);
  return out;
}

ApplyOutcome apply_remote_change(SyncDatabase& db, const SyncMessage& message, const Clock& clock,
                                 const MessageHeaders& headers, const ReadAhead* ahead) {
  Change c{db, message, headers, clock, std::string(table_from_entity_type(message.entity_type)),
           ahead ? ahead->rows() : nullptr, std::nullopt};
  if (auto s = validate_table_name(c.table); !s) return failed(s.error());

  auto recorded = recorded_stamp(db, message.entity_uuid, c.table);
  if (!recorded) return db_failure("", recorded.error());
  if (*recorded && message.hlc == **recorded) return {Kind::Skipped, {}};
  const bool newer = !*recorded || message.hlc > **recorded;

  ApplyOutcome done;
  if (message.operation == SyncOperation::Lock) {
    if (c.table == "invoices") {
      done = lock(c, newer);
    } else if (!newer) {
      return lost();
    }
  } else {
    if (!newer) return lost();
    // A local change that has not gone out yet is newer than anything the
    // other devices sent before it; it wins when it is published.
    auto pending = db.has_pending_change(message.entity_uuid, c.table);
    if (!pending) return db_failure("Failed to query sync_outbox: ", pending.error());
    if (*pending) return lost();
    done = message.operation == SyncOperation::Upsert ? upsert(c) : remove(c);
  }
  if (!ok(done) || !newer) return done;
  if (auto s = write_clock_record(db, message.entity_uuid, c.table, message.hlc, message.checksum, clock); !s) {
    return db_failure("", s.error());
  }
  return {};
}

}  // namespace devsync
