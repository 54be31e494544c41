// The database file of a backup, taken and put back with SQLite's own means
// rather than as raw bytes: a copy is one consistent state of the database,
// committed changes still in the write-ahead file included, and a restore
// checks the backed-up file before it touches the local database and swaps
// it in by rename, so a crash leaves the old database or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace cloud_backup {

// The two files a restore keeps beside the program database
// (db/program_database.h), named after it: invoice.db.restore and
// invoice.db.before-restore.
inline constexpr std::string_view kStagedRestoreSuffix = ".restore";
inline constexpr std::string_view kBeforeRestoreSuffix = ".before-restore";

// Writes one consistent copy of the SQLite database `src` to `dest` as a
// plain database file (rollback journal, no side files) that any SQLite tool
// opens. The copy goes to a temporary file beside `dest`, is flushed and is
// renamed over `dest`, so `dest` holds the former copy or the new one.
// Failures: "Source file does not exist: <src>", "Failed to create
// destination directory: <error>", "Failed to copy database: <cause>",
// "Failed to write destination: <error>".
util::Status cloud_copy_database(const std::string& src, const std::string& dest);

// First half of a restore; touches nothing of the local database. Copies
// `src` to <data_dir>/invoice.db.restore and accepts it only when it is a
// sound SQLite database (quick_check "ok") written by this program with a
// schema version not above `known_schema_version`; a refused copy is removed.
// Failures: "Source file does not exist: <src>", "Failed to read source:
// <error>", "Failed to write destination: <error>", "Backup database is
// damaged: <cause>", "Backup database is not an invoice database", "Backup
// database is from a newer version of the program (schema version <n>, this
// program knows <m>)".
util::Status stage_restore(const std::filesystem::path& data_dir, const std::string& src,
                           std::int64_t known_schema_version);

// Second half, to run while no connection of the program has the local
// database open (the SQL plug-in closed it; while one is open it refuses,
// and no connection opens until it ends): folds the write-ahead file into
// invoice.db, keeps a copy of it as invoice.db.before-restore, removes the
// write-ahead and shared-memory files, then renames the staged file over
// invoice.db. Failures: "No checked backup database is waiting to be
// restored", "The database is still in use: <cause>", and the texts of
// cloud_copy_database for the kept copy; until the rename, invoice.db is the
// old database, whole.
util::Status finish_restore(const std::filesystem::path& data_dir);

}  // namespace cloud_backup
