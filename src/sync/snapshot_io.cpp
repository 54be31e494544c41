#include "sync/snapshot_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/program_database.h"
#include "sync/compact_snapshot.h"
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

util::Status run_statement(db::Statement& stmt, std::span<const db::ValueView> values) {
  if (auto s = stmt.bind_views(values); !s) {
    (void)stmt.reset();
    return s;
  }
  auto stepped = stmt.step();
  // Resetting also lets go of the bound texts, which point into the row.
  (void)stmt.reset();
  if (!stepped) return std::move(stepped).take_error();
  return {};
}

db::ValueView view_of(const db::Value& v) {
  switch (v.index()) {
    case 0: return db::ValueView::null();
    case 1: return db::ValueView::of_integer(std::get<std::int64_t>(v));
    case 2: return db::ValueView::of_real(std::get<double>(v));
    case 3: return db::ValueView::of_text(std::get<std::string>(v));
    default: {
      const auto& blob = std::get<db::Blob>(v);
      db::ValueView view;
      view.type = db::ValueView::Type::Blob;
      view.bytes = std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size());
      return view;
    }
  }
}

// Writes the rows of one table, one row text at a time. The values of a row
// in the form this program writes are bound straight from its text; each
// set of columns has its statements prepared once.
class TableImport {
 public:
  TableImport(db::Connection& db, std::string_view table) : db_(db), table_(table) {}

  util::Status add(std::string_view text) {
    owned_.clear();
    if (!read_flat_row_views(text, keys_, values_)) {
      auto full = wire::parse_json_text(text);
      if (!full) return util::err("Failed to parse row JSON: " + full.error());
      if (!full->is_object()) {
        return util::err("Failed to parse row JSON: invalid type: " + wire::describe(*full) + ", expected a map");
      }
      parsed_ = std::move(full).value();
      // The object's keys come in ascending byte order; of a repeated key the
      // parser has kept the later value.
      for (const auto& [key, value] : parsed_.items()) {
        keys_.push_back(key);
        owned_.push_back(snapshot_bound_value(value));
      }
      for (const auto& v : owned_) values_.push_back(view_of(v));
    }
    if (keys_.empty()) return {};

    if (current_ == nullptr || !std::equal(keys_.begin(), keys_.end(), columns_.begin(), columns_.end())) {
      current_ = nullptr;
      columns_.clear();
      for (std::string_view key : keys_) {
        if (auto s = validate_column_name(key); !s) return s;
        columns_.emplace_back(key);
      }
      column_list_ = join(columns_);
      auto it = statements_.find(column_list_);
      if (it == statements_.end()) {
        auto prepared = db_.prepare(import_statement(table_, columns_, column_list_));
        if (!prepared) return failed(prepared.error(), text);
        Statements made{std::move(prepared).value(), {}, false};
        // The plain insert is only a quicker way to the same result (below).
        if (auto plain = db_.prepare(plain_insert(table_, columns_, column_list_))) {
          made.insert = std::move(plain).value();
          made.try_insert = true;
        }
        it = statements_.emplace(column_list_, std::move(made)).first;
      }
      current_ = &it->second;
    }
    // A row that collides with none (a restore into an empty database) is
    // written by the import statement exactly as by a plain insert, which
    // SQLite runs in far fewer steps. A plain insert that fails has changed
    // nothing and the import statement decides, as it would alone; after
    // one such failure the table's rows of these columns go to it directly.
    if (current_->try_insert) {
      if (run_statement(current_->insert, values_)) return {};
      current_->try_insert = false;
    }
    if (auto s = run_statement(current_->import, values_); !s) return failed(s.error(), text);
    return {};
  }

 private:
  struct Statements {
    db::Statement import;
    db::Statement insert;
    bool try_insert;
  };

  static std::string plain_insert(std::string_view table, const std::vector<std::string>& columns,
                                  const std::string& column_list) {
    std::string sql = "INSERT INTO ";
    sql.append(table).append(" (").append(column_list).append(") VALUES (");
    for (std::size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    return sql;
  }

  util::Error failed(const std::string& cause, std::string_view row) const {
    return util::err("Failed to import row into " + std::string(table_) + " (columns: [" + column_list_ +
                     "]): " + cause + " \u2014 row: " + std::string(row));
  }

  db::Connection& db_;
  std::string_view table_;
  std::map<std::string, Statements> statements_;
  std::vector<std::string> columns_;
  std::string column_list_;
  Statements* current_ = nullptr;
  std::vector<std::string_view> keys_;
  std::vector<db::ValueView> values_;
  std::vector<db::Value> owned_;  // of a row the full reader read
  nlohmann::json parsed_;
};

// The row texts of one table, read row by row with the columns' layout
// worked out once, each written straight into the snapshot's list. Errors:
// "Failed to query <table>: <cause>", and those of the row text.
util::Status export_table(db::Connection& conn, std::string_view table, SnapshotTextWriter& out) {
  auto failed = [&](const std::string& cause) { return util::err("Failed to query " + std::string(table) + ": " + cause); };
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table));
  if (!stmt) return failed(stmt.error());
  RowTextLayout layout(stmt->columns());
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
  TableImport import(db, table);
  for (const std::string& text : rows) {
    if (auto s = import.add(text); !s) return s;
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

namespace devsync {

util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const CheckedSnapshot& snapshot) {
  if (snapshot.whole) return import_snapshot(app_data_dir, *snapshot.whole);
  PEMBRIX_TRY(conn, db::open_program_database(app_data_dir));
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::Immediate);
    if (!tx) return util::err("Failed to begin transaction: " + tx.error());
    // The tables come in snapshot order; each is begun, its name checked,
    // when its first row comes or a later table's does.
    std::size_t next = 0;
    std::optional<TableImport> current;
    auto begin_tables_to = [&](std::size_t table) -> util::Status {
      for (; next <= table; ++next) {
        current.reset();
        if (auto s = validate_table_name(kTables[next].table); !s) return s;
        current.emplace(*conn, kTables[next].table);
      }
      return {};
    };
    SnapshotData head;
    auto read = read_compact_snapshot_member(snapshot.member, head, [&](std::size_t table, std::string_view row) {
      if (auto s = begin_tables_to(table); !s) return s;
      return current->add(row);
    });
    if (!read) return std::move(read).take_error();
    if (!*read) return util::err("Failed to deserialize snapshot: the snapshot changed while it was read");
    if (auto s = begin_tables_to(kTables.size() - 1); !s) return std::move(s).take_error();
    current.reset();
    if (auto s = tx->commit(); !s) return util::err("Failed to commit transaction: " + s.error());
  }
  (void)conn->close();
  SnapshotImportCounts counts;
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    counts.*kTables[i].count = snapshot.rows[i];
    counts.total_entities += snapshot.rows[i];
  }
  return counts;
}

}  // namespace devsync
