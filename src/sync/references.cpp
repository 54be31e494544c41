/*
 * Replaces the local ids in an outgoing row with uuids, which another device can look up, and
 * holds the two fixed tables that say where such ids stand. outgoing_headers parses the payload,
 * references_of picks its reference columns, and uuid_of reads each target row from the database.
 * For a document with items, the same steps run again over each item row. The receiving code walks
 * the same tables the other way, from uuid to its own id.
 */
#include "sync/references.h"

#include "sync/row_text.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

// These names are joined into SQL text, so they must stay fixed table and column names. A
// reference column left out here would be written by the receiver with the sender's id unchanged.
constexpr ReferenceColumn kReferences[] = {
    {"customers", "created_by", "users", "user"},
    {"appointments", "user_id", "users", "user"},
    {"appointments", "customer_id", "customers", "customer"},
    {"appointments", "invoice_id", "invoices", "invoice"},
    {"invoices", "user_id", "users", "user"},
    {"invoices", "customer_id", "customers", "customer"},
    {"invoice_items", "invoice_id", "invoices", "invoice"},
    {"invoice_items", "appointment_id", "appointments", "appointment"},
    {"quotes", "user_id", "users", "user"},
    {"quotes", "customer_id", "customers", "customer"},
    {"quote_items", "quote_id", "quotes", "quote"},
    {"products", "user_id", "users", "user"},
    {"company_info", "user_id", "users", "user"},
};

constexpr ItemTable kItemTables[] = {
    {"invoices", "invoice_items", "invoice_id", "_invoice_uuid"},
    {"quotes", "quote_items", "quote_id", "_quote_uuid"},
};

util::Result<nlohmann::json> uuid_of(SyncDatabase& db, std::string_view table, std::int64_t id) {
  std::vector<db::Value> params{id};
  PEMBRIX_TRY(rows, db.run("SELECT uuid FROM " + std::string(table) + " WHERE id = ?", params));
  // A missing row or an unusable uuid gives null, not an error; the receiver fails a change whose
  // reference is null.
  if (rows->empty()) return nlohmann::json(nullptr);
  const auto* uuid = std::get_if<std::string>(&(*rows)[0][0]);
  if (uuid == nullptr || uuid->empty()) return nlohmann::json(nullptr);
  return nlohmann::json(*uuid);
}

}  // namespace

std::span<const ReferenceColumn> reference_columns() { return kReferences; }

const ItemTable* item_table_of_document(std::string_view document_table) {
  for (const auto& t : kItemTables) {
    if (t.document == document_table) return &t;
  }
  return nullptr;
}

const ItemTable* item_table_of_items(std::string_view items_table) {
  for (const auto& t : kItemTables) {
    if (t.items == items_table) return &t;
  }
  return nullptr;
}

std::string header_json(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced, where the library's default would throw.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

util::Result<nlohmann::json> references_of(SyncDatabase& db, std::string_view table, const nlohmann::json& row) {
  nlohmann::json refs = nlohmann::json::object();
  for (const auto& ref : kReferences) {
    if (ref.table != table) continue;
    auto it = row.find(std::string(ref.column));
    // A null customer_id gets no entry, while customer_id 7 with no customer 7 here gets an
    // explicit null.
    if (it == row.end() || !it->is_number_integer()) continue;
    PEMBRIX_TRY(uuid, uuid_of(db, ref.target, it->get<std::int64_t>()));
    refs[std::string(ref.column)] = std::move(*uuid);
  }
  return refs;
}

util::Result<MessageHeaders> outgoing_headers(SyncDatabase& db, std::string_view table, SyncOperation operation,
                                              const std::string& payload) {
  MessageHeaders headers;
  if (operation == SyncOperation::Delete) return headers;
  auto row = wire::parse_json_text(payload);
  if (!row || !row->is_object()) return headers;
  PEMBRIX_TRY(refs, references_of(db, table, *row));
  // Added even when it is an empty object: its presence tells the receiver not to learn this
  // sender's row ids.
  headers.emplace_back(kReferencesHeader, header_json(*refs));

  const ItemTable* items = item_table_of_document(table);
  auto id = row->find("id");
  if (items == nullptr || id == row->end() || !id->is_number_integer()) return headers;
  std::vector<db::Value> params{id->get<std::int64_t>()};
  PEMBRIX_TRY(rows, db.connection().query("SELECT * FROM " + std::string(items->items) + " WHERE " +
                                               std::string(items->parent_column) + " = ? ORDER BY position, id",
                                           params));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : *rows) {
    PEMBRIX_TRY(text, row_to_json_text(r));
    PEMBRIX_TRY(item, wire::parse_json_text(*text));
    PEMBRIX_TRY(item_refs, references_of(db, items->items, *item));
    list.push_back({{"row", std::move(*item)}, {"references", std::move(*item_refs)}});
  }
  // An empty list is sent too, since it makes the receiver remove the items it still holds for
  // this document.
  headers.emplace_back(kItemsHeader, header_json(list));
  return headers;
}

}  // namespace devsync
