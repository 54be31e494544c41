// The SQL plug-in ("sql"): SQLite databases in the application data
// directory for the page. Commands and answers:
//   load    {db}                  → the URL; opens "sqlite:<name>" as
//                                   <data dir>/<name> (WAL, foreign keys on,
//                                   busy timeout), creating it, and applies
//                                   the database's pending migrations; a
//                                   loaded database answers at once
//   execute {db, query, values?}  → [rowsAffected, lastInsertId]
//   select  {db, query, values?}  → [{column: value, ...}, ...] in result-column order
//   close   {db?}                 → true; closes one database, or all, so the
//                                   last connection folds its write-ahead
//                                   file in; statements fail until the next load
// `values` bind by position to the ?-marks; a wrong count is an error.
// Failures reject with SQLite's own text ("UNIQUE constraint failed: ...").
// Settings: {"preload": ["sqlite:invoice.db", ...]}, loaded during setup so
// that a failing migration ends start-up before the window shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "shell/plugin.h"

namespace plugins {

// SQL functions of one text argument, defined on a database's connection;
// each statement that calls one gets its own, made for it (db::TextFunctionMaker).
using SqlFunctions = std::vector<std::pair<std::string, db::TextFunctionMaker>>;

// `migrations`, `indexes` (db::list_indexes) and `functions` belong to the
// database `db_url` (for the program "sqlite:invoice.db"); other databases
// get none.
std::unique_ptr<shell::Plugin> make_sql_plugin(std::string db_url, std::vector<db::Migration> migrations,
                                               std::vector<std::string> indexes = {}, SqlFunctions functions = {});

}  // namespace plugins
