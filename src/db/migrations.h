// The database schema as an ordered list of migrations. Each version's SQL is
// the file migrations/NNN_<slug>.sql, embedded at build time in version order:
// the three digits of its name are the version, and its first line,
// "-- <description>", holds the version's description. The interface's tests
// run the same files, so a file holds plain SQLite SQL and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace db {

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;  // the whole file; SQLite skips its comment lines
  // The version rebuilds a table that other tables refer to, so it runs with
  // foreign-key enforcement off and its references are checked before commit.
  bool foreign_keys_off = false;
};

// The program's migrations, versions 1 to 31 in ascending order.
std::vector<Migration> migrations();

// Indexes the interface's lists and a document's items are read through,
// beside the versioned schema: each is created when missing whenever the
// program database is opened, after its migrations. They hold no data of
// their own, so a database with or without them opens the same in any
// version of the program.
std::vector<std::string> list_indexes();

// Reads one migration file: "NNN_<slug>.sql" whose first line is
// "-- <description>".
util::Result<Migration> parse_migration_file(std::string_view file_name, std::string_view text);

}  // namespace db
