// The indexes beside the schema: they change neither what the invoice list
// and the search over invoices answer nor their order (ties included), the
// list reads from its index alone, a document's items and an entity's
// waiting change are found without reading their table, and the schema stays
// at its versions.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/migrate.h"
#include "db_test_support.h"

namespace db::testing {
namespace {

// The invoice list and the invoice part of the search, as the interface sends them.
const std::vector<std::string> kQueries = {
    "SELECT id, uuid, invoice_number, customer_id, customer_name, invoice_date, due_date, total_amount, currency, "
    "status, locked_at, paid_at, created_at FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC",
    "SELECT id, invoice_number, customer_name, notes, status FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC",
};

std::string answer(Connection& db, const std::string& sql) {
  auto rows = db.query(sql, std::vector<Value>{std::int64_t{1}});
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error());
  std::string out;
  if (!rows.ok()) return out;
  for (const auto& row : *rows) {
    for (const auto& v : row.values) {
      if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
      if (const auto* d = std::get_if<double>(&v)) out += std::to_string(*d);
      if (const auto* s = std::get_if<std::string>(&v)) out += *s;
      out += '|';
    }
    out += '\n';
  }
  return out;
}

class ListIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two users; many invoices share a date, some rows were deleted and one
    // was added later with an early date, so ties and gaps both occur.
    exec_or_fail(db,
                 "INSERT INTO users (id, name) VALUES (1, 'a'), (2, 'b');"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                 "INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, total_amount, "
                 "status, notes, locked_at, pdf_data, currency, paid_at) SELECT 'u' || i, 'N' || i, 1 + i % 2, "
                 "'c' || (i % 7), '2026-0' || (1 + i % 3) || '-01', i * 1.5, 'sent', 'n' || i, "
                 "CASE i % 2 WHEN 0 THEN 'x' END, CASE i % 2 WHEN 0 THEN hex(randomblob(3000)) END, 'EUR', "
                 "CASE i % 5 WHEN 0 THEN '2026-02-02' END FROM n;"
                 "UPDATE invoices SET invoice_date = '2025-12-01' WHERE id % 13 = 0;"
                 "DELETE FROM invoices WHERE id % 19 = 0;"
                 "INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, total_amount) "
                 "VALUES ('late', 'L1', 1, 'z', '2026-01-01', 1);");
  }

  ProgramDataFolder folder;
  Connection db = folder.open();
};

TEST_F(ListIndexes, KeepWhatTheListsAnswerAndTheirOrder) {
  std::vector<std::string> before;
  for (const auto& q : kQueries) before.push_back(answer(db, q));
  for (const auto& statement : list_indexes()) ASSERT_TRUE(db.execute(statement).ok()) << statement;
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    EXPECT_FALSE(before[i].empty());
    EXPECT_EQ(answer(db, kQueries[i]), before[i]) << kQueries[i];
  }
}

TEST_F(ListIndexes, TheInvoiceListReadsTheIndexAloneAndTheSchemaKeepsItsVersions) {
  for (const auto& statement : list_indexes()) ASSERT_TRUE(db.execute(statement).ok()) << statement;
  // Again: every statement is safe to repeat at every load.
  for (const auto& statement : list_indexes()) ASSERT_TRUE(db.execute(statement).ok()) << statement;
  auto plan = db.query("EXPLAIN QUERY PLAN " + kQueries[0], std::vector<Value>{std::int64_t{1}});
  ASSERT_TRUE(plan.ok()) << plan.error();
  std::string text;
  for (const auto& row : *plan) text += std::get<std::string>(row.values.back()) + "\n";
  EXPECT_NE(text.find("COVERING INDEX idx_invoices_list"), std::string::npos) << text;
  EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
  EXPECT_EQ(single_int(db, "SELECT MAX(version) FROM _pembrix_migrations"), 31);
}

TEST_F(ListIndexes, ADocumentsItemsAndAnEntitysWaitingChangeAreFoundWithoutReadingTheirTable) {
  for (const auto& statement : list_indexes()) ASSERT_TRUE(db.execute(statement).ok()) << statement;
  for (const std::string query : {"SELECT uuid FROM invoice_items WHERE invoice_id = ?",
                                  "SELECT * FROM quote_items WHERE quote_id = ? ORDER BY position",
                                  "DELETE FROM invoice_items WHERE invoice_id = ?",
                                  "SELECT 1 FROM sync_outbox WHERE entity_uuid = ? AND entity_type = ? LIMIT 1"}) {
    const std::vector<Value> params(static_cast<std::size_t>(std::count(query.begin(), query.end(), '?')),
                                    Value{std::int64_t{1}});
    auto plan = db.query("EXPLAIN QUERY PLAN " + query, params);
    ASSERT_TRUE(plan.ok()) << plan.error();
    std::string text;
    for (const auto& row : *plan) text += std::get<std::string>(row.values.back()) + "\n";
    EXPECT_EQ(text.find("SCAN"), std::string::npos) << query << "\n" << text;
  }
}

}  // namespace
}  // namespace db::testing
