// The migration runner. It keeps its own bookkeeping table and brings a
// database up to the newest version of a migration list:
// - each pending version runs in a transaction of its own together with its
//   bookkeeping row, so a version is applied whole or not at all;
// - a failing version is rolled back, the error is returned and the versions
//   after it are not tried; the next run starts again at the failed version;
// - a version marked foreign_keys_off runs with enforcement switched off
//   (which SQLite allows only outside a transaction), its references are
//   checked with PRAGMA foreign_key_check before commit, and enforcement is
//   restored afterwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "util/result.h"

namespace db {

// The runner's own table: version, description, applied_at.
inline constexpr std::string_view kMigrationTable = "_pembrix_migrations";

// Applies every version of `list` not yet recorded, in ascending order.
// `list` must hold versions 1 to N in order without gaps.
util::Status migrate(Connection& db, const std::vector<Migration>& list);

// The versions recorded as applied, ascending (empty for a new database).
util::Result<std::vector<std::int64_t>> applied_versions(Connection& db);

}  // namespace db
