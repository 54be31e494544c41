// Shared pieces of the database tests: the temporary folders of
// tests/support and short ways to run statements and read single values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "support/program_database.h"
#include "support/temp_dir.h"

namespace db::testing {

using testing_support::ProgramDataFolder;
using testing_support::TempDir;

inline Connection open_or_fail(const std::filesystem::path& file, const OpenOptions& options = {}) {
  auto c = Connection::open(file, options);
  if (!c) {
    ADD_FAILURE() << "open failed: " << c.error();
    std::abort();
  }
  return std::move(c).value();
}

inline void exec_or_fail(Connection& db, const std::string& sql) {
  auto s = db.exec_script(sql);
  ASSERT_TRUE(s.ok()) << s.error() << "\n" << sql;
}

// The first column of every row of a query.
inline std::vector<Value> column_values(Connection& db, const std::string& sql, std::vector<Value> params = {}) {
  auto rows = db.query(sql, params);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error()) << "\n" << sql;
  std::vector<Value> out;
  if (rows.ok()) {
    for (auto& r : *rows) out.push_back(r.values.at(0));
  }
  return out;
}

inline Value single_value(Connection& db, const std::string& sql, std::vector<Value> params = {}) {
  auto values = column_values(db, sql, std::move(params));
  EXPECT_EQ(values.size(), 1u) << sql;
  return values.empty() ? Value(nullptr) : values.front();
}

inline std::int64_t single_int(Connection& db, const std::string& sql, std::vector<Value> params = {}) {
  Value v = single_value(db, sql, std::move(params));
  const auto* n = std::get_if<std::int64_t>(&v);
  EXPECT_NE(n, nullptr) << "not an integer: " << sql;
  return n ? *n : -1;
}

// The first `count` versions of the program's migrations.
inline std::vector<Migration> first_versions(std::size_t count) {
  auto all = migrations();
  all.resize(std::min(count, all.size()));
  return all;
}

}  // namespace db::testing
