#include "sync/snapshot_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/program_database.h"
#include "sync/flat_row.h"
#include "sync/identity.h"
#include "sync/row_text.h"
#include "sync/snapshot.h"
#include "sync/sql_names.h"
#include "wire/json_reader.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

using Rows = std::vector<std::string> SnapshotEntities::*;
using Count = std::uint64_t SnapshotImportCounts::*;

// The nine tables in snapshot order, with their list and their count.
struct TableSlot {
  std::string_view table;
  Rows rows;
  Count count;
};
constexpr std::array<TableSlot, 9> kTables{{
    {"users", &SnapshotEntities::users, &SnapshotImportCounts::users},
    {"customers", &SnapshotEntities::customers, &SnapshotImportCounts::customers},
    {"appointments", &SnapshotEntities::appointments, &SnapshotImportCounts::appointments},
    {"invoices", &SnapshotEntities::invoices, &SnapshotImportCounts::invoices},
    {"invoice_items", &SnapshotEntities::invoice_items, &SnapshotImportCounts::invoice_items},
    {"quotes", &SnapshotEntities::quotes, &SnapshotImportCounts::quotes},
    {"quote_items", &SnapshotEntities::quote_items, &SnapshotImportCounts::quote_items},
    {"products", &SnapshotEntities::products, &SnapshotImportCounts::products},
    {"company_info", &SnapshotEntities::company_info, &SnapshotImportCounts::company_info},
}};

}  // namespace

db::Value snapshot_bound_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return std::int64_t{v.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return v.dump();
  }
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view each_suffix = {}) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
    out += each_suffix;
  }
  return out;
}

// The import statement for one set of columns. A plain INSERT OR REPLACE
// would delete an existing row before writing it again, and the deletion
// cascades to the rows that refer to it (an invoice's items, a quote's
// items); on a matching id the row is therefore updated in place, while a
// collision on another unique column still replaces as before.
std::string import_statement(std::string_view table, const std::vector<std::string>& columns,
                             const std::string& column_list) {
  std::string sql = "INSERT OR REPLACE INTO ";
  sql.append(table).append(" (").append(column_list).append(") VALUES (");
  for (std::size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  bool has_id = false;
  std::string assignments;
  for (const auto& c : columns) {
    if (c == "id") {
      has_id = true;
      continue;
    }
    if (!assignments.empty()) assignments += ", ";
    assignments.append(c).append(" = excluded.").append(c);
  }
  if (has_id) {
    sql += assignments.empty() ? " ON CONFLICT(id) DO NOTHING" : " ON CONFLICT(id) DO UPDATE SET " + assignments;
  }
  return sql;
}

util::Status run_statement(db::Statement& stmt, std::span<const db::Value> values) {
  if (auto s = stmt.bind(values); !s) {
    (void)stmt.reset();
    return s;
  }
  auto stepped = stmt.step();
  (void)stmt.reset();
  if (!stepped) return std::move(stepped).take_error();
  return {};
}

// The row texts of one table, read row by row with the columns' layout
// worked out once, each written straight into the snapshot's list. Errors:
// "Failed to query <table>: <cause>", and those of the row text.
util::Status export_table(db::Connection& conn, std::string_view table, SnapshotTextWriter& out) {
  auto failed = [&](const std::string& cause) { return util::err("Failed to query " + std::string(table) + ": " + cause); };
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table));
  if (!stmt) return failed(stmt.error());
  const RowTextLayout layout(stmt->columns());
  out.begin_list(table);
  for (;;) {
    auto more = stmt->step();
    if (!more) return failed(more.error());
    if (!*more) return {};
    if (auto s = layout.append_listed(out.row_room(), *stmt); !s) return s;
    out.row_done();
  }
}

}  // namespace

util::Result<std::string> export_snapshot(const std::filesystem::path& app_data_dir, const Clock& clock) {
  PEMBRIX_TRY(conn, db::open_program_database(app_data_dir));
  PEMBRIX_TRY(device_id, get_device_id());
  HLC stamp = HLC::create(*device_id, clock);
  const SnapshotData head = SnapshotData::create(*device_id, std::move(stamp), clock);

  auto read = db::Transaction::begin(*conn, db::Transaction::Kind::Deferred);
  if (!read) return util::err("Failed to connect to database: " + read.error());
  // The rows are compressed while later ones are read; a failure of the
  // compression is told only once every row has been read and the
  // connection closed, as when the text was written after them.
  SnapshotTextWriter out(head);
  for (const auto& slot : kTables) {
    if (auto s = export_table(*conn, slot.table, out); !s) return std::move(s).take_error();
  }
  read->rollback();
  if (auto s = conn->close(); !s) return util::err("Failed to connect to database: " + s.error());
  return out.finish();
}

util::Status import_table_rows(db::Connection& db, std::string_view table, const std::vector<std::string>& rows) {
  if (auto s = validate_table_name(table); !s) return s;
  // One prepared statement per column set: the rows of a table nearly always
  // share one, so the set of the row before is tried first.
  std::map<std::string, db::Statement> statements;
  std::vector<std::string> columns;
  std::string column_list;
  db::Statement* stmt = nullptr;
  std::vector<std::string_view> keys;
  std::vector<db::Value> values;
  for (const std::string& text : rows) {
    keys.clear();
    values.clear();
    std::optional<nlohmann::json> parsed;
    if (auto flat = read_flat_row(text)) {
      for (auto& [key, value] : *flat) {
        keys.push_back(key);
        values.push_back(std::move(value));
      }
    } else {
      auto full = wire::parse_json_text(text);
      if (!full) return util::err("Failed to parse row JSON: " + full.error());
      if (!full->is_object()) {
        return util::err("Failed to parse row JSON: invalid type: " + wire::describe(*full) + ", expected a map");
      }
      parsed = std::move(full).value();
      // The object's keys come in ascending byte order; of a repeated key the
      // parser has kept the later value.
      for (const auto& [key, value] : parsed->items()) {
        keys.push_back(key);
        values.push_back(snapshot_bound_value(value));
      }
    }
    if (keys.empty()) continue;

    if (stmt == nullptr || !std::equal(keys.begin(), keys.end(), columns.begin(), columns.end())) {
      columns.clear();
      for (std::string_view key : keys) {
        if (auto s = validate_column_name(key); !s) return s;
        columns.emplace_back(key);
      }
      column_list = join(columns);
      auto it = statements.find(column_list);
      if (it == statements.end()) {
        auto prepared = db.prepare(import_statement(table, columns, column_list));
        if (!prepared) {
          stmt = nullptr;
          return util::err("Failed to import row into " + std::string(table) + " (columns: [" + column_list +
                           "]): " + prepared.error() + " \u2014 row: " + text);
        }
        it = statements.emplace(column_list, std::move(prepared).value()).first;
      }
      stmt = &it->second;
    }
    if (auto s = run_statement(*stmt, values); !s) {
      return util::err("Failed to import row into " + std::string(table) + " (columns: [" + column_list +
                       "]): " + s.error() + " \u2014 row: " + text);
    }
  }
  return {};
}

util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const SnapshotData& snapshot) {
  PEMBRIX_TRY(conn, db::open_program_database(app_data_dir));
  SnapshotImportCounts counts;
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::Immediate);
    if (!tx) return util::err("Failed to begin transaction: " + tx.error());
    for (const auto& slot : kTables) {
      const auto& list = snapshot.data.*slot.rows;
      if (auto s = import_table_rows(*conn, slot.table, list); !s) return std::move(s).take_error();
      counts.*slot.count = list.size();
      counts.total_entities += list.size();
    }
    if (auto s = tx->commit(); !s) return util::err("Failed to commit transaction: " + s.error());
  }
  (void)conn->close();
  return counts;
}

}  // namespace devsync
