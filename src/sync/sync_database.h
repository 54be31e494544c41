// The database side of device sync: the connection a sync pass (and the
// changes it applies, holds and sends) works through, so that each statement
// is prepared and each table's columns are read once per pass.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace devsync {

// A table's column names, looked up by any text without a copy of it.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using ColumnNames = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// One pass's database connection with its prepared statements and the
// column lists of the tables it has written, kept for the pass.
class SyncDatabase {
 public:
  explicit SyncDatabase(db::Connection& conn) : conn_(conn) {}

  db::Connection& connection() { return conn_; }
  // Runs `sql` (prepared once per pass) with `params`; the rows it yields.
  util::Result<std::vector<std::vector<db::Value>>> run(const std::string& sql, std::span<const db::Value> params);
  // The same with values whose bytes are not copied (db::ValueView).
  util::Result<std::vector<std::vector<db::Value>>> run_views(const std::string& sql,
                                                              std::span<const db::ValueView> params);
  // Prepares `sql` for the pass, as run would on its first use.
  util::Status prepare(const std::string& sql);
  // The table's column names ("PRAGMA table_info").
  util::Result<const ColumnNames*> columns_of(const std::string& table);

  // This device's id of the row of `table` (a checked name) with `uuid`, as
  // "SELECT id FROM <table> WHERE uuid = ?" answers it; none when there is
  // no such row. Inside a write transaction, where only this connection
  // writes, the answers are kept until one of its statements may change
  // them: an insert forgets the rows found missing, a delete everything.
  util::Result<std::optional<std::int64_t>> id_of_uuid(const std::string& table, const std::string& uuid);
  // Keeps what another statement found out about that row, under the same
  // rule.
  void know_id(const std::string& table, const std::string& uuid, std::optional<std::int64_t> id);
  // Whether this device has a change of the entity waiting in the outbox,
  // as "SELECT 1 FROM sync_outbox WHERE entity_uuid = ? AND entity_type = ?"
  // answers it. Inside a write transaction nothing but this connection can
  // add to the outbox, and the pass only ever removes entries, so an outbox
  // found empty there stays empty until the transaction ends.
  util::Result<bool> has_pending_change(const std::string& uuid, std::string_view table);
  // Forgets every kept answer; for where a write transaction begins or ends.
  void forget_ids();

  // What the pass last wrote into a table from a received row: the row's
  // column names in their order, found to be the table's, and the
  // statements made for them (empty until first used).
  struct RowStatements {
    std::vector<std::string> names;
    std::string insert, update;
  };
  RowStatements& row_statements(std::string_view table);

 private:
  // The pass's statement for `sql`, prepared on its first use.
  util::Result<db::Statement*> statement(const std::string& sql);
  void forget_ids_changed_by(std::string_view sql);
  template <class Bind>
  util::Result<std::vector<std::vector<db::Value>>> run_bound(const std::string& sql, Bind bind);

  db::Connection& conn_;
  std::unordered_map<std::string, db::Statement> statements_;
  std::map<std::string, ColumnNames> columns_;
  std::map<std::string, RowStatements, std::less<>> row_statements_;
  std::unordered_map<std::string, std::int64_t> ids_;  // "<table>\n<uuid>" -> id
  std::unordered_set<std::string> missing_;             // "<table>\n<uuid>"
  std::optional<bool> outbox_empty_;                    // as found in this transaction
};

}  // namespace devsync
