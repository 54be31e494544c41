// The program database: the one SQLite file the interface (through the SQL
// plug-in), device sync and the backups all work on, named once here.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/connection.h"
#include "util/result.h"

namespace db {

// Its file name in the application data directory.
inline constexpr std::string_view kProgramDatabaseFile = "invoice.db";

// <app_data_dir>/invoice.db.
std::filesystem::path program_database_path(const std::filesystem::path& app_data_dir);

// Opens the program database with its usual settings (write-ahead log,
// foreign keys) for a command that works on it itself. A missing file is not
// created: the SQL plug-in creates and migrates it, and an empty file here
// would only hide that it is missing. Error: "Failed to connect to database:
// <cause>".
util::Result<Connection> open_program_database(const std::filesystem::path& app_data_dir);

}  // namespace db
