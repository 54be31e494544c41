/*
 * Brings a database up to a migration list. migrate checks the list, reads the recorded versions
 * once and hands each missing one to apply, which switches foreign-key enforcement off and back on
 * around a version that asks for it. The work itself happens in apply_in_transaction, where the
 * script and its bookkeeping row share one transaction; an early return there leaves the rollback
 * to the Transaction's destructor. applied_versions creates the bookkeeping table, so it must run
 * before a version is looked up or recorded.
 */
#include "db/migrate.h"

#include <algorithm>
#include <string>

namespace db {
namespace {

util::Status ensure_table(Connection& db) {
  return db.exec_script("CREATE TABLE IF NOT EXISTS " + std::string(kMigrationTable) +
                        " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at TEXT NOT NULL)");
}

util::Error failed(const Migration& m, std::string_view cause) {
  return util::err("Failed to apply migration " + std::to_string(m.version) + " (" + m.description +
                   "): " + std::string(cause));
}

// Describes the first dangling reference PRAGMA foreign_key_check reports,
// or gives nothing when every reference holds.
util::Result<std::string> first_dangling_reference(Connection& db) {
  PEMBRIX_TRY(rows, db.query("PRAGMA foreign_key_check"));
  if (rows->empty()) return std::string();
  const Row& r = rows->front();
  // The rowid is NULL for a row of a WITHOUT ROWID table, so it is shown as "?" there.
  auto text = [&](std::string_view col) -> std::string {
    const Value* v = r.find(col);
    if (v == nullptr) return "?";
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(v)) return std::to_string(*n);
    return "?";
  };
  return "FOREIGN KEY constraint failed: " + text("table") + " row " + text("rowid") + " refers to a missing row of " +
         text("parent");
}

util::Result<bool> is_applied(Connection& db, std::int64_t version) {
  PEMBRIX_TRY(rows, db.query("SELECT 1 FROM " + std::string(kMigrationTable) + " WHERE version = ?",
                             std::vector<Value>{version}));
  return !rows->empty();
}

// One version in one transaction with its bookkeeping row. The version is
// looked up again inside the transaction, so two processes starting at the
// same time apply it once.
util::Status apply_in_transaction(Connection& db, const Migration& m) {
  auto tx = Transaction::begin(db, Transaction::Kind::Immediate);
  if (!tx) return failed(m, tx.error());
  auto done = is_applied(db, m.version);
  if (!done) return failed(m, done.error());
  // Another process recorded the version after migrate read its list: the transaction ends with
  // nothing changed, and this counts as success.
  if (*done) return tx->commit();
  if (auto s = db.exec_script(m.sql); !s) return failed(m, s.error());
  // With enforcement off the script can leave dangling references unnoticed, so they are looked
  // for while a rollback is still possible. The check covers the whole database: a reference that
  // was already dangling before this version fails it too.
  if (m.foreign_keys_off) {
    auto dangling = first_dangling_reference(db);
    if (!dangling) return failed(m, dangling.error());
    if (!dangling->empty()) return failed(m, *dangling);
  }
  auto recorded = db.execute("INSERT INTO " + std::string(kMigrationTable) +
                                 " (version, description, applied_at) "
                                 "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                             std::vector<Value>{m.version, m.description});
  if (!recorded) return failed(m, recorded.error());
  if (auto s = tx->commit(); !s) return failed(m, s.error());
  return {};
}

util::Result<bool> foreign_keys_enabled(Connection& db) {
  PEMBRIX_TRY(rows, db.query("PRAGMA foreign_keys"));
  if (rows->empty() || rows->front().values.empty()) return false;
  const auto* v = std::get_if<std::int64_t>(&rows->front().values[0]);
  return v != nullptr && *v != 0;
}

util::Status apply(Connection& db, const Migration& m) {
  if (!m.foreign_keys_off) return apply_in_transaction(db, m);
  auto was_on = foreign_keys_enabled(db);
  if (!was_on) return failed(m, was_on.error());
  if (auto s = db.exec_script("PRAGMA foreign_keys=OFF"); !s) return failed(m, s.error());
  util::Status result = apply_in_transaction(db, m);
  if (*was_on) {
    if (auto s = db.exec_script("PRAGMA foreign_keys=ON"); !s && result) result = failed(m, s.error());
  }
  return result;
}

util::Status check_list(const std::vector<Migration>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Versions 1, 3 fail at i = 1, where 2 is expected: "found version 3 at place 2". An empty
    // list passes.
    if (list[i].version != static_cast<std::int64_t>(i) + 1) {
      return util::err("migration list must hold versions 1 to " + std::to_string(list.size()) +
                       " in order; found version " + std::to_string(list[i].version) + " at place " +
                       std::to_string(i + 1));
    }
  }
  return {};
}

}  // namespace

util::Result<std::vector<std::int64_t>> applied_versions(Connection& db) {
  if (auto s = ensure_table(db); !s) return std::move(s).take_error();
  PEMBRIX_TRY(rows, db.query("SELECT version FROM " + std::string(kMigrationTable) + " ORDER BY version"));
  std::vector<std::int64_t> versions;
  for (const auto& r : *rows) {
    if (const auto* v = std::get_if<std::int64_t>(&r.values[0])) versions.push_back(*v);
  }
  return versions;
}

util::Status migrate(Connection& db, const std::vector<Migration>& list) {
  if (auto s = check_list(list); !s) return s;
  // SQLite neither nests BEGIN nor changes foreign_keys inside a transaction, so both steps of
  // apply need none to be open.
  if (db.in_transaction()) return util::err("migrations cannot run inside an open transaction");
  PEMBRIX_TRY(applied, applied_versions(db));
  for (const auto& m : list) {
    // The binary search relies on the ORDER BY in applied_versions. With 1 and 2 recorded and a
    // list of 1 to 4, versions 3 and 4 run; a recorded version beyond the list is ignored.
    if (std::binary_search(applied->begin(), applied->end(), m.version)) continue;
    if (auto s = apply(db, m); !s) return s;
  }
  return {};
}

}  // namespace db
