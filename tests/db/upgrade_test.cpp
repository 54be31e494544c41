// A database left at an earlier version keeps every row when it is brought
// up to date, across the rebuild of invoices in version 26 above all.
#include <gtest/gtest.h>

#include "db/migrate.h"
#include "db_test_support.h"

namespace db::testing {
namespace {

// Opens a bare database file rather than the program's folder, so a test can choose the version at
// which it stops to write rows. The directory is declared first so that it outlives the
// connection.
class Upgrade : public ::testing::Test {
 protected:
  // Calls build on each other: after migrate_to(19), migrate_to(25) applies just versions 20 to
  // 25. The assertion ends this helper but not the calling test, which would go on with the older
  // schema.
  void migrate_to(std::size_t version) {
    auto s = migrate(db, first_versions(version));
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void fill_before_rebuild();
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "invoice.db");
};

// Rows written at version 19 (no uuid yet) and at version 25, with items and
// appointments linked to invoices, and a deleted invoice that held the
// highest id so far.
void Upgrade::fill_before_rebuild() {
  // Version 19 lacks uuid, so these inserts cannot name it. The rows are chosen to make losses
  // visible: NULL next to filled columns, the fractional quantity 1.5 in an INTEGER column, and
  // appointments both with and without an invoice.
  migrate_to(19);
  exec_or_fail(db, R"sql(
    INSERT INTO users (id, name, created_at, updated_at) VALUES (1, 'Ada', 't', 't'), (2, 'Bob', 't', 't');
    INSERT INTO customers (id, name, created_by) VALUES (1, 'Acme', 1), (2, 'Globex', 2);
    INSERT INTO invoices (id, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount,
                          status, notes, header_text, reference_number)
      VALUES (1, 'RE-1', 1, 1, 'Acme', '2024-01-02', 119.0, 'sent', 'first', 'Hello', 'R1'),
             (2, 'RE-2', 1, 1, 'Acme', '2024-01-03', 50.5, 'paid', NULL, NULL, NULL);
    INSERT INTO appointments (id, customer_id, user_id, title, start_time, end_time, price, invoice_id)
      VALUES (1, 1, 1, 'Visit', 's', 'e', 80.0, 1), (2, 1, 1, 'Call', 's', 'e', 20.0, 2),
             (3, 2, 2, 'Open', 's', 'e', 10.0, NULL);
    INSERT INTO invoice_items (id, invoice_id, appointment_id, position, description, quantity, unit_price, total,
                               unit, tax_rate, discount)
      VALUES (1, 1, 1, 1, 'Visit', 1, 80.0, 80.0, 'hour', 19, 0),
             (2, 1, NULL, 2, 'Travel', 1.5, 10.0, 15.0, 'flat_rate', 19, 0),
             (3, 2, 2, 1, 'Call', 2, 25.25, 50.5, 'piece', 0, 10);
  )sql");
  // The last version before the rebuild, so what is written next is the newest data the rebuild
  // has to carry over. Deleting invoice 4 leaves 3 as the highest row while the id counter stays
  // at 4.
  migrate_to(25);
  exec_or_fail(db, R"sql(
    INSERT INTO invoices (id, uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount)
      VALUES (3, 'inv-3', 'RE-3', 2, 2, 'Globex', '2024-02-01', 10.0),
             (4, 'inv-4', 'RE-4', 2, 2, 'Globex', '2024-02-02', 99.0);
    INSERT INTO invoice_items (id, uuid, invoice_id, position, description, quantity, unit_price, total)
      VALUES (4, 'item-4', 3, 1, 'Open', 1, 10.0, 10.0);
    UPDATE appointments SET invoice_id = 3 WHERE id = 3;
    DELETE FROM invoices WHERE id = 4;
  )sql");
}

// If a rebuild dropped the old invoices table with foreign keys on, SQLite would first delete its
// rows, and the cascade would empty invoice_items. Comparing the items as well as the invoices
// catches that.
TEST_F(Upgrade, KeepsEveryInvoiceItemAndAppointmentLinkAcrossTheRebuild) {
  fill_before_rebuild();
  auto invoices_before = db.query("SELECT * FROM invoices ORDER BY id");
  auto items_before = db.query("SELECT * FROM invoice_items ORDER BY id");
  ASSERT_TRUE(invoices_before.ok() && items_before.ok());

  migrate_to(31);

  auto invoices_after = db.query("SELECT * FROM invoices ORDER BY id");
  ASSERT_TRUE(invoices_after.ok()) << invoices_after.error();
  ASSERT_EQ(invoices_after->size(), invoices_before->size());
  // Columns are matched by name because a rebuild may put them in another order. The loop runs
  // over the old columns, so those added later are not compared here.
  for (std::size_t i = 0; i < invoices_before->size(); ++i) {
    const Row& before = (*invoices_before)[i];
    const Row& after = (*invoices_after)[i];
    for (std::size_t c = 0; c < before.columns->size(); ++c) {
      const std::string& name = (*before.columns)[c].name;
      const Value* v = after.find(name);
      // Has to be fatal, since the next line dereferences the pointer. A null means the rebuild
      // lost this column.
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(*v, before.values[c]) << "invoice row " << i << " column " << name;
    }
  }
  // Item rows are untouched by the rebuild (version 28 only adds notes).
  auto items_after = db.query("SELECT * FROM invoice_items ORDER BY id");
  ASSERT_TRUE(items_after.ok());
  ASSERT_EQ(items_after->size(), items_before->size());
  for (std::size_t i = 0; i < items_before->size(); ++i) {
    // Matching by position works here because a column added later stands at the end. The loop
    // stops at the old width, so notes is not read.
    for (std::size_t c = 0; c < (*items_before)[i].values.size(); ++c) {
      EXPECT_EQ((*items_after)[i].values[c], (*items_before)[i].values[c]) << "item " << i << " column " << c;
    }
  }
  EXPECT_EQ(column_values(db, "SELECT invoice_id FROM appointments ORDER BY id"),
            (std::vector<Value>{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}));
  // Returns one row per broken reference. Enforcement checks rows as they are written and would
  // not notice links broken while it was off, so the check is asked for explicitly.
  EXPECT_EQ(column_values(db, "PRAGMA foreign_key_check").size(), 0u);
}

// Recreating a table loses its indexes unless they are created again, so the uuid index is checked
// twice: by its entry in the index list and by a refused duplicate.
TEST_F(Upgrade, LeavesCustomerIdNullableAndTheUuidIndexInPlace) {
  fill_before_rebuild();
  migrate_to(31);
  EXPECT_EQ(single_int(db, "SELECT \"notnull\" FROM pragma_table_info('invoices') WHERE name = 'customer_id'"), 0);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM pragma_index_list('invoices') WHERE name = 'idx_invoices_uuid' "
                           "AND \"unique\" = 1"),
            1);
  auto r = db.execute(
      "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount) "
      "VALUES ('inv-x', 'RE-X', 1, NULL, 'Walk-in', '2024-03-01', 5.0)");
  ASSERT_TRUE(r.ok()) << r.error();
  // The invoice number differs from the one before, so the repeated uuid is the only collision and
  // the message must name that column.
  auto dup = db.execute(
      "INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, total_amount) "
      "VALUES ('inv-x', 'RE-Y', 1, 'Walk-in', '2024-03-01', 5.0)");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: invoices.uuid");
}

// Copying invoices 1 to 3 into a new table would set its counter to 3 and give id 4 out again. The
// result 5 shows that the old counter was carried over.
TEST_F(Upgrade, NextInvoiceIdIsHigherThanAnyEverUsed) {
  fill_before_rebuild();  // invoice 4 was the highest and is deleted
  migrate_to(31);
  auto r = db.execute(
      "INSERT INTO invoices (invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount) "
      "VALUES ('RE-5', 1, 1, 'Acme', '2024-03-01', 1.0)");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->last_insert_id, 5);
}

// With no rows to copy, a new table would have no counter at all and would start at 1. The old
// value 7 therefore has to be transferred separately from the rows, giving 8.
TEST_F(Upgrade, RebuildOfAnEmptyInvoicesTableKeepsACounterOfDeletedRows) {
  migrate_to(25);
  exec_or_fail(db, R"sql(
    INSERT INTO users (id, name) VALUES (1, 'Ada');
    INSERT INTO customers (id, name, created_by) VALUES (1, 'Acme', 1);
    INSERT INTO invoices (id, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount)
      VALUES (7, 'RE-7', 1, 1, 'Acme', '2024-01-01', 1.0);
    DELETE FROM invoices;
  )sql");
  migrate_to(31);
  auto r = db.execute(
      "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) "
      "VALUES ('RE-8', 1, 'Acme', '2024-03-01', 1.0)");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->last_insert_id, 8);
}

TEST_F(Upgrade, OldRowsReadTheDefaultsOfLaterColumns) {
  fill_before_rebuild();
  exec_or_fail(db, "INSERT INTO company_info (user_id, company_name) VALUES (1, 'Ada Ltd')");
  migrate_to(31);
  EXPECT_EQ(column_values(db, "SELECT currency FROM invoices WHERE id = 1"), std::vector<Value>{std::string("EUR")});
  EXPECT_EQ(single_value(db, "SELECT default_currency FROM company_info"), Value(std::string("EUR")));
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM invoices WHERE is_deleted <> 0"), 0);
  // Comparing with = 0 leaves NULLs out, so a count of 2 proves that both old users really read 0
  // in both columns.
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM users WHERE is_deleted = 0 AND onboarding_completed = 0"), 2);
  // Rows from before version 20 have no uuid, and several NULLs coexist
  // under the unique index.
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM invoices WHERE uuid IS NULL"), 2);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM users WHERE uuid IS NULL"), 2);
}

// The setting belongs to the connection, so it is read on the one that ran the migrations. The
// refused delete then shows it in effect: customer 1 is still held by invoices 1 and 2.
TEST_F(Upgrade, RestoresForeignKeyEnforcementAfterTheRebuild) {
  fill_before_rebuild();
  migrate_to(31);
  EXPECT_EQ(single_int(db, "PRAGMA foreign_keys"), 1);
  auto r = db.execute("DELETE FROM customers WHERE id = 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

// Each round adds a single version on the same connection, so a migration that worked only when
// run together with its neighbours would fail here or leave a different schema.
TEST_F(Upgrade, StepsThroughEachEarlierVersion) {
  // Stopping at every version on the way gives the same schema as one run.
  for (std::size_t v = 1; v <= 31; ++v) migrate_to(v);
  TempDir other;
  Connection fresh = open_or_fail(other.path() / "fresh.db");
  ASSERT_TRUE(migrate(fresh, migrations()).ok());
  // The stored SQL is part of the comparison, so the two schemas must agree down to the wording of
  // their statements. Sorting by name removes differences in the order of creation.
  const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  auto a = db.query(schema);
  auto b = fresh.query(schema);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->size(), b->size());
  for (std::size_t i = 0; i < a->size(); ++i) EXPECT_EQ((*a)[i].values, (*b)[i].values);
}

}  // namespace
}  // namespace db::testing
