// A fresh application data folder holding the program database with every
// migration applied: the schema tests read it, and the sync and command
// tests run code that opens the database there itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/migrations.h"
#include "db/program_database.h"
#include "support/temp_dir.h"

namespace testing_support {

class ProgramDataFolder {
 public:
  ProgramDataFolder() {
    auto conn = open();
    auto s = db::migrate(conn, db::migrations());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  }

  const std::filesystem::path& path() const { return dir_.path(); }

  // A new connection on the database; without one no test can go on.
  db::Connection open(const db::OpenOptions& options = {}) const {
    auto conn = db::Connection::open(db::program_database_path(path()), options);
    if (!conn) {
      ADD_FAILURE() << "open failed: " << conn.error();
      std::abort();
    }
    return std::move(conn).value();
  }

 private:
  TempDir dir_;
};

}  // namespace testing_support
