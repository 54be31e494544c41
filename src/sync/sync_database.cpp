/*
 * Runs SQL for a sync pass while keeping prepared statements, column lists and uuid lookups for
 * reuse. Both run and run_views end in run_bound, which first drops kept lookups the SQL may
 * outdate, then takes the statement from the cache, binds, steps and resets it. The lookups are
 * stored only inside a transaction, so forget_ids has to be called where one begins or ends.
 */
#include "sync/sync_database.h"

namespace devsync {

util::Result<std::vector<std::vector<db::Value>>> SyncDatabase::run(const std::string& sql,
                                                                    std::span<const db::Value> params) {
  // The values outlive the statement's run, which ends with its reset.
  return run_bound(sql, [&](db::Statement& stmt) { return stmt.bind_borrowed(params); });
}

util::Result<std::vector<std::vector<db::Value>>> SyncDatabase::run_views(const std::string& sql,
                                                                          std::span<const db::ValueView> params) {
  // The caller's bytes must stay valid until this returns, since the statement reads them while
  // stepping.
  return run_bound(sql, [&](db::Statement& stmt) { return stmt.bind_views(params); });
}

util::Result<db::Statement*> SyncDatabase::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    // A failed prepare leaves no entry behind, so the next call with the same text tries again.
    PEMBRIX_TRY(stmt, conn_.prepare(sql));
    it = statements_.emplace(sql, std::move(stmt).value()).first;
  }
  // Map elements stay in place when the table grows, so the pointer remains valid as further
  // statements are added.
  return &it->second;
}

util::Status SyncDatabase::prepare(const std::string& sql) {
  PEMBRIX_TRY(stmt, statement(sql));
  return {};
}

// Copies the whole result before returning, because the statement is shared by later runs of the
// same SQL. Every exit after binding resets it, and a failure midway discards the rows read so
// far.
template <class Bind>
util::Result<std::vector<std::vector<db::Value>>> SyncDatabase::run_bound(const std::string& sql, Bind bind) {
  forget_ids_changed_by(sql);
  PEMBRIX_TRY(prepared, statement(sql));
  db::Statement& stmt = **prepared;
  std::vector<std::vector<db::Value>> rows;
  if (auto s = bind(stmt); !s) {
    (void)stmt.reset();
    return std::move(s).take_error();
  }
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      (void)stmt.reset();
      return std::move(more).take_error();
    }
    if (!*more) break;
    const int columns = stmt.column_count();
    std::vector<db::Value> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(stmt.column(i));
    rows.push_back(std::move(row));
  }
  (void)stmt.reset();
  return rows;
}

util::Result<const ColumnNames*> SyncDatabase::columns_of(const std::string& table) {
  auto it = columns_.find(table);
  if (it == columns_.end()) {
    // The table name has passed the table check before it gets here.
    PEMBRIX_TRY(rows, conn_.query("PRAGMA table_info(" + table + ")"));
    // An unknown table yields no rows, so an empty set is kept for it; columns added later go
    // unnoticed by this object.
    ColumnNames names;
    for (const auto& row : *rows) {
      if (const auto* name = row.find("name"); name && std::holds_alternative<std::string>(*name)) {
        names.insert(std::get<std::string>(*name));
      }
    }
    it = columns_.emplace(table, std::move(names)).first;
  }
  return &it->second;
}

SyncDatabase::RowStatements& SyncDatabase::row_statements(std::string_view table) {
  auto it = row_statements_.find(table);
  if (it == row_statements_.end()) it = row_statements_.emplace(std::string(table), RowStatements{}).first;
  return it->second;
}

namespace {

// The newline keeps table and uuid apart: without it "a" with "bc" and "ab" with "c" would share
// the key "abc".
std::string id_key(const std::string& table, const std::string& uuid) {
  std::string key;
  key.reserve(table.size() + 1 + uuid.size());
  key.append(table).append(1, '\n').append(uuid);
  return key;
}

}  // namespace

// Matches the start of the text exactly, so SQL must begin with the uppercase keyword. For
// example, "INSERT OR REPLACE INTO products" clears everything, while "INSERT OR REPLACE INTO
// sync_metadata" clears just the missing set.
void SyncDatabase::forget_ids_changed_by(std::string_view sql) {
  if (ids_.empty() && missing_.empty()) return;
  // A delete may take rows of other tables with it (their references), and
  // so may a replace into a table that others refer to; the pass's own
  // tables are referred to by none.
  const bool may_delete = sql.starts_with("DELETE") ||
                          (sql.starts_with("INSERT OR REPLACE") && !sql.starts_with("INSERT OR REPLACE INTO sync_"));
  if (may_delete) {
    forget_ids();
  } else if (sql.starts_with("INSERT")) {
    // A new row can give a missing uuid an id, but leaves the ids already found as they are.
    missing_.clear();
  }
}

void SyncDatabase::forget_ids() {
  ids_.clear();
  missing_.clear();
  outbox_empty_.reset();
}

util::Result<bool> SyncDatabase::has_pending_change(const std::string& uuid, std::string_view table) {
  // With an empty outbox, one probe answers all further calls in the transaction; otherwise each
  // call still runs the query below.
  if (!outbox_empty_ && conn_.in_transaction()) {
    PEMBRIX_TRY(any, run("SELECT 1 FROM sync_outbox LIMIT 1", std::span<const db::Value>{}));
    outbox_empty_ = any->empty();
  }
  if (outbox_empty_.value_or(false)) return false;
  std::vector<db::Value> key{uuid, std::string(table)};
  PEMBRIX_TRY(pending, run("SELECT 1 FROM sync_outbox WHERE entity_uuid = ? AND entity_type = ? LIMIT 1", key));
  return !pending->empty();
}

void SyncDatabase::know_id(const std::string& table, const std::string& uuid, std::optional<std::int64_t> id) {
  if (!conn_.in_transaction()) return;
  std::string key = id_key(table, uuid);
  if (id) {
    // A key sits in one of the two containers at most, so a newer answer must remove the opposite
    // one.
    missing_.erase(key);
    ids_[std::move(key)] = *id;
  } else {
    ids_.erase(key);
    missing_.insert(std::move(key));
  }
}

util::Result<std::optional<std::int64_t>> SyncDatabase::id_of_uuid(const std::string& table, const std::string& uuid) {
  const bool keep = conn_.in_transaction();
  if (keep) {
    const std::string key = id_key(table, uuid);
    if (auto it = ids_.find(key); it != ids_.end()) return std::optional<std::int64_t>(it->second);
    if (missing_.contains(key)) return std::optional<std::int64_t>{};
  }
  std::vector<db::Value> params{uuid};
  PEMBRIX_TRY(rows, run("SELECT id FROM " + table + " WHERE uuid = ?", params));
  std::optional<std::int64_t> id;
  // A row whose id is not an integer counts as not found.
  if (!rows->empty() && std::holds_alternative<std::int64_t>((*rows)[0][0])) id = std::get<std::int64_t>((*rows)[0][0]);
  if (keep) know_id(table, uuid, id);
  return id;
}

}  // namespace devsync
