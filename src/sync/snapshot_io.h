// Snapshot export and import: the nine synchronised tables of "invoice.db" as
// one snapshot text and back. Each call opens its own database connection and
// releases it before it answers; neither touches the sync configuration, the
// connection, the change outbox or the entity clock records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "sync/clock.h"
#include "sync/records.h"
#include "sync/snapshot.h"
#include "util/result.h"

namespace devsync {

// The snapshot text of the nine tables, read inside one read transaction so
// that a change the interface commits meanwhile is in it whole or not at all.
// Errors: "Failed to connect to database: <cause>", "Failed to query <table>:
// <cause>", "Failed to serialize row: <cause>" and the snapshot text's own.
util::Result<std::string> export_snapshot(const std::filesystem::path& app_data_dir,
                                          const Clock& clock = system_clock());

// Writes every row of the nine tables of a decoded snapshot (decode_snapshot_text,
// before the database is opened) in one transaction; the first failure rolls
// it all back. Answers the number of row texts per table as the snapshot
// holds them. Errors: "Failed to connect to database: <cause>", those of
// import_table_rows, and those of beginning or committing the transaction.
util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const SnapshotData& snapshot);

// The same for a checked snapshot text (check_snapshot_text, before the
// database is opened); one of this program's form is inflated again and
// written row by row as it is read.
util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const CheckedSnapshot& snapshot);

// Writes one table's row texts on `db` (inside the caller's transaction). A
// row keeps its id: a row whose id exists is updated in place, so the rows
// that refer to it (an invoice's items) stay; otherwise it is inserted,
// replacing a row it collides with on a unique column. Where the database
// holds the row's uuid under another id (a device that synced with the one
// that wrote the snapshot), the row is written onto that row. A row whose id
// a row of another uuid holds gets a new id when the database holds rows of
// the snapshot by their uuids (that row was made here since), and the rows
// after it that name it are written naming it by its id here; otherwise (the
// rows a new installation made itself) it is written over that row at its id.
// An empty object is skipped. Errors: "Invalid table name: <name>", "Failed
// to parse row JSON: <cause>", "Invalid column name: <name>", "Failed to
// import row into <table> (columns: [<columns>]): <cause> — row: <row>".
util::Status import_table_rows(db::Connection& db, std::string_view table, const std::vector<std::string>& rows);

// The value a row member is bound as: NULL; 1 or 0; an integer when written
// without fraction or exponent within 64 signed bits, otherwise a double; a
// string's text; an array's or object's compact JSON text.
db::Value snapshot_bound_value(const nlohmann::json& value);

}  // namespace devsync
