// The row ids that synchronised rows hold of each other, and how a change
// names them across devices: a payload carries the sender's own ids, so the
// sender adds the uuid of each referenced row (message headers), and the
// receiver writes its own id of the row with that uuid.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sync/message_headers.h"
#include "sync/records.h"
#include "sync/remote_apply.h"
#include "util/result.h"

namespace devsync {

// One column that holds the id of a row of another synchronised table.
struct ReferenceColumn {
  std::string_view table;
  std::string_view column;
  std::string_view target;  // the table whose row it names
  std::string_view what;    // that row's kind in error texts ("customer")
};

// Every reference column of the nine tables.
std::span<const ReferenceColumn> reference_columns();

// The items of a document table ("invoices" -> "invoice_items" by
// "invoice_id"), if it has any.
struct ItemTable {
  std::string_view document;
  std::string_view items;
  std::string_view parent_column;
  std::string_view parent_member;  // "_invoice_uuid"
};
const ItemTable* item_table_of_document(std::string_view document_table);
const ItemTable* item_table_of_items(std::string_view items_table);

// The {"column": uuid|null} object for the reference columns of one row of
// `table` (only the columns that hold a number).
util::Result<nlohmann::json> references_of(SyncDatabase& db, std::string_view table, const nlohmann::json& row);

// The headers of an outgoing change, read from this device's database as it
// is now: none for a delete; the references of the payload row for an upsert
// or lock, and for an invoice or quote its items with theirs. A payload that
// is no JSON object gets none.
util::Result<MessageHeaders> outgoing_headers(SyncDatabase& db, std::string_view table, SyncOperation operation,
                                              const std::string& payload);

// The compact, ASCII-only JSON text a header carries (a header is one line).
std::string header_json(const nlohmann::json& value);

}  // namespace devsync
