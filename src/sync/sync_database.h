// The database side of device sync: the connection a sync pass (and the
// changes it applies, holds and sends) works through, so that each statement
// is prepared and each table's columns are read once per pass.
#pragma once

#include <map>
#include <unordered_map>
#include <set>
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
  util::Result<const std::set<std::string>*> columns_of(const std::string& table);

 private:
  db::Connection& conn_;
  std::unordered_map<std::string, db::Statement> statements_;
  std::map<std::string, std::set<std::string>> columns_;
};

}  // namespace devsync
