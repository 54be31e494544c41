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

// One pass's database connection with its prepared statements and the
// column lists of the tables it has written, kept for the pass.
class SyncDatabase {
 public:
  explicit SyncDatabase(db::Connection& conn) : conn_(conn) {}

  db::Connection& connection() { return conn_; }
  // Runs `sql` (prepared once per pass) with `params`; the rows it yields.
  util::Result<std::vector<std::vector<db::Value>>> run(const std::string& sql, std::span<const db::Value> params);
  // The table's column names ("PRAGMA table_info").
  util::Result<const std::unordered_set<std::string>*> columns_of(const std::string& table);

  // This device's id of the row of `table` (a checked name) with `uuid`, as
  // "SELECT id FROM <table> WHERE uuid = ?" answers it; none when there is
  // no such row. Inside a write transaction, where only this connection
  // writes, the answers are kept until one of its statements may change
  // them: an insert forgets the rows found missing, a delete everything.
  util::Result<std::optional<std::int64_t>> id_of_uuid(const std::string& table, const std::string& uuid);
  // Keeps what another statement found out about that row, under the same
  // rule.
  void know_id(const std::string& table, const std::string& uuid, std::optional<std::int64_t> id);
  // Forgets every kept answer; for where a write transaction begins or ends.
  void forget_ids();

 private:
  void forget_ids_changed_by(std::string_view sql);

  db::Connection& conn_;
  std::unordered_map<std::string, db::Statement> statements_;
  std::map<std::string, std::unordered_set<std::string>> columns_;
  std::unordered_map<std::string, std::int64_t> ids_;  // "<table>\n<uuid>" -> id
  std::unordered_set<std::string> missing_;             // "<table>\n<uuid>"
};

}  // namespace devsync
