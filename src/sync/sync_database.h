// The database side of device sync: each sync command opens its own
// connection on "invoice.db" in the application data directory for the one
// call (the interface keeps its own connection through the SQL plug-in), and
// turns rows into the row model of the snapshot text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "sync/row_text.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::string_view kDatabaseFileName = "invoice.db";

// The full path of "invoice.db" in the application data directory.
std::filesystem::path database_path(const std::filesystem::path& app_data_dir);

// Opens the program's database with its usual settings (write-ahead log,
// foreign keys). A missing file is not created: the SQL plug-in creates and
// migrates it, and an empty file here would only hide that it is missing.
// Error: "Failed to connect to database: <cause>".
util::Result<db::Connection> open_sync_database(const std::filesystem::path& app_data_dir);

// One result row in the snapshot text's row model.
Row to_row(const db::Row& row);

}  // namespace devsync
