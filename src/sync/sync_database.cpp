#include "sync/sync_database.h"

namespace devsync {

util::Result<std::vector<std::vector<db::Value>>> SyncDatabase::run(const std::string& sql,
                                                                    std::span<const db::Value> params) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    PEMBRIX_TRY(stmt, conn_.prepare(sql));
    it = statements_.emplace(sql, std::move(stmt).value()).first;
  }
  db::Statement& stmt = it->second;
  std::vector<std::vector<db::Value>> rows;
  // The values outlive the statement's run, which ends with its reset.
  if (auto s = stmt.bind_borrowed(params); !s) {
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

util::Result<const std::set<std::string>*> SyncDatabase::columns_of(const std::string& table) {
  auto it = columns_.find(table);
  if (it == columns_.end()) {
    // The table name has passed the table check before it gets here.
    PEMBRIX_TRY(rows, conn_.query("PRAGMA table_info(" + table + ")"));
    std::set<std::string> names;
    for (const auto& row : *rows) {
      if (const auto* name = row.find("name"); name && std::holds_alternative<std::string>(*name)) {
        names.insert(std::get<std::string>(*name));
      }
    }
    it = columns_.emplace(table, std::move(names)).first;
  }
  return &it->second;
}

}  // namespace devsync
