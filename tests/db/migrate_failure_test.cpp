// A failing version is rolled back whole, leaves the database at the version
// before it, and is tried again by the next run.
#include <gtest/gtest.h>

#include "db/migrate.h"
#include "db_test_support.h"

namespace db::testing {
namespace {

// Puts the version under test between fixed neighbours. Table b refers to a, so a third version
// can leave a dangling reference, and table d exists only if the run went past version 3.
std::vector<Migration> list_with(Migration third) {
  return {
      {1, "create a", "CREATE TABLE IF NOT EXISTS a (id INTEGER PRIMARY KEY);", false},
      {2, "create b", "CREATE TABLE IF NOT EXISTS b (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));", false},
      std::move(third),
      {4, "create d", "CREATE TABLE IF NOT EXISTS d (id INTEGER PRIMARY KEY);", false},
  };
}

class MigrateFailure : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and gives an empty list, so a caller that needs
  // the last version checks for emptiness first.
  std::vector<std::int64_t> applied() {
    auto v = applied_versions(db);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::vector<std::int64_t>{};
  }
  bool has_table(const std::string& name) {
    return single_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name}) == 1;
  }
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "t.db");
};

TEST_F(MigrateFailure, FailingVersionRollsBackWholeAndStopsTheRun) {
  // The faulty statement comes last on purpose: the table and the row before it have already
  // succeeded, so their absence afterwards shows that the whole version was undone.
  auto list = list_with({3, "create c then fail", "CREATE TABLE IF NOT EXISTS c (id INTEGER);\n"
                                                  "INSERT INTO a (id) VALUES (1);\n"
                                                  "INSERT INTO missing_table VALUES (1);", false});
  auto s = migrate(db, list);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to apply migration 3 (create c then fail): no such table: missing_table");
  EXPECT_EQ(applied(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(has_table("c"));
  EXPECT_FALSE(has_table("d"));
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM a"), 0);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(MigrateFailure, NextRunRetriesTheFailedVersion) {
  // The failed version leaves no record, so the second run takes up version 3 again, here with a
  // different text, and goes on to 4.
  ASSERT_FALSE(migrate(db, list_with({3, "broken", "CREATE TABLE c (;", false})).ok());
  auto s = migrate(db, list_with({3, "create c", "CREATE TABLE IF NOT EXISTS c (id INTEGER);", false}));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(applied(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(has_table("c"));
}

TEST_F(MigrateFailure, DanglingReferenceAfterARebuildRollsBackAndRestoresEnforcement) {
  // The flag true runs this version with foreign keys off, so replacing a by an empty table raises
  // no error by itself. Row 1 of b then refers to nothing, and only a check after the statements
  // can find it.
  auto list = list_with({3, "rebuild a",
                         "INSERT INTO a (id) VALUES (1);\n"
                         "INSERT INTO b (id, a_id) VALUES (1, 1);\n"
                         "CREATE TABLE a_new (id INTEGER PRIMARY KEY);\n"
                         "DROP TABLE a;\n"
                         "ALTER TABLE a_new RENAME TO a;",
                         true});
  auto s = migrate(db, list);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Failed to apply migration 3 (rebuild a): FOREIGN KEY constraint failed: b row 1 refers to a missing row "
            "of a");
  EXPECT_EQ(applied(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM b"), 0);
  EXPECT_EQ(single_int(db, "PRAGMA foreign_keys"), 1);
}

TEST_F(MigrateFailure, RefusesAListWithAGap) {
  // The second entry carries version 3 where 2 is due. The list is checked before anything runs,
  // so not even version 1 is applied.
  std::vector<Migration> list = {{1, "one", "SELECT 1;", false}, {3, "three", "SELECT 1;", false}};
  auto s = migrate(db, list);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "migration list must hold versions 1 to 2 in order; found version 3 at place 2");
  EXPECT_TRUE(applied().empty());
}

TEST_F(MigrateFailure, ProgramMigrationFailingAtVersion26LeavesVersion25) {
  // A duplicate invoice_number cannot arise through the program; one planted
  // with the index dropped makes the copy into invoices_new fail.
  ASSERT_TRUE(migrate(db, first_versions(25)).ok());
  // SQLite does not let DROP INDEX remove the index behind a UNIQUE constraint, so the
  // constraint's text and its automatic index are edited out of the schema table directly.
  exec_or_fail(db, R"sql(
    INSERT INTO users (id, name) VALUES (1, 'Ada');
    INSERT INTO customers (id, name, created_by) VALUES (1, 'Acme', 1);
    PRAGMA writable_schema = ON;
    UPDATE sqlite_master SET sql = replace(sql, 'invoice_number TEXT NOT NULL UNIQUE', 'invoice_number TEXT NOT NULL')
      WHERE name = 'invoices';
    DELETE FROM sqlite_master WHERE name = 'sqlite_autoindex_invoices_1';
    PRAGMA writable_schema = OFF;
  )sql");
  // Reopen so the edited schema is read.
  db = open_or_fail(dir.path() / "t.db");
  // Both invoices carry RE-1, which the altered table accepts and the UNIQUE column of
  // invoices_new does not. The item belongs to invoice 1 and shows whether dependent rows survive
  // the failed rebuild.
  exec_or_fail(db, R"sql(
    INSERT INTO invoices (id, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount)
      VALUES (1, 'RE-1', 1, 1, 'Acme', '2024-01-01', 1.0), (2, 'RE-1', 1, 1, 'Acme', '2024-01-01', 1.0);
    INSERT INTO invoice_items (invoice_id, position, description, unit_price, total) VALUES (1, 1, 'x', 1, 1);
  )sql");
  auto s = migrate(db, migrations());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Failed to apply migration 26 (make customer_id nullable in invoices table): UNIQUE constraint failed: "
            "invoices_new.invoice_number");
  auto v = applied();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), 25);
  // Both invoices and the item are still there and invoices_new is gone, so the failed copy left
  // neither loss nor remains.
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM invoice_items"), 1);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'invoices_new'"), 0);
  EXPECT_EQ(single_int(db, "PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace db::testing
