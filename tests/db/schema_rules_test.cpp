// Rules of the final schema that the program relies on: how quantities read
// back, ids never reused, cascades, refused deletions and unique numbers.
#include <gtest/gtest.h>

#include "db/migrate.h"
#include "db_test_support.h"

namespace db::testing {
namespace {

// Seed rows carry fixed ids so the tests can name them. Customer 1 is held by both the invoice and
// the quote, customer 2 by neither, and user 1 created both customers. A test that adds or removes
// a reference has to start from this picture.
class SchemaRules : public ::testing::Test {
 protected:
  // Parents are inserted before the rows that point at them, because foreign keys are enforced on
  // this connection: users first, then customers, then the documents.
  void SetUp() override {
    exec_or_fail(db, R"sql(
      INSERT INTO users (id, name) VALUES (1, 'Ada'), (2, 'Bob');
      INSERT INTO customers (id, name, created_by) VALUES (1, 'Acme', 1), (2, 'Free', 1);
      INSERT INTO invoices (id, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount)
        VALUES (1, 'RE-1', 1, 1, 'Acme', '2024-01-01', 10.0);
      INSERT INTO quotes (id, quote_number, user_id, customer_id, customer_name, quote_date, created_at, updated_at)
        VALUES (1, 'AN-1', 1, 1, 'Acme', '2024-01-01', 't', 't');
      INSERT INTO templates (id, user_id, name, created_at, updated_at) VALUES (1, 1, 'Monthly', 't', 't');
    )sql");
  }
  // The quantity is bound rather than written into the SQL, so 2.0 reaches SQLite as a real and
  // not as an integer literal. The result goes back unchecked, so the caller can assert on it and
  // take the new row's id. Position 1 may repeat within an invoice, which lets one test call this
  // several times.
  util::Result<ExecResult> add_item(Value quantity) {
    return db.execute(
        "INSERT INTO invoice_items (invoice_id, position, description, quantity, unit_price, total) "
        "VALUES (1, 1, 'Work', ?, 10.0, 10.0)",
        std::vector<Value>{std::move(quantity)});
  }
  // Declared before the connection because members are destroyed in reverse order: the connection
  // closes first, then the folder that holds its file goes.
  ProgramDataFolder folder;
  Connection db = folder.open();
};

// The column is declared INTEGER, yet SQLite keeps 1.5 as a real because converting it would lose
// the fraction. Values compare as variants, so type counts as well as number: an integer 2 is not
// equal to a real 2.0. Code that reads this column must accept both types.
TEST_F(SchemaRules, FractionalQuantityReadsBackAsRealAndWholeAsInteger) {
  struct Case {
    Value stored;
    Value read;
  };
  const Case cases[] = {
      {1.5, 1.5},
      {std::int64_t{2}, std::int64_t{2}},
      {2.0, std::int64_t{2}},  // INTEGER affinity stores a whole real as an integer
      {0.25, 0.25},
  };
  for (const auto& c : cases) {
    auto r = add_item(c.stored);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(single_value(db, "SELECT quantity FROM invoice_items WHERE id = ?", {r->last_insert_id}), c.read);
  }
}

// With REAL affinity the integer 2 is read back as 2.0, unlike in invoice_items. The template row
// leaves quantity out, so its declared default of 1 is shown to come back as the real 1.0 too.
TEST_F(SchemaRules, QuoteAndTemplateQuantitiesAreReal) {
  exec_or_fail(db, "INSERT INTO quote_items (quote_id, position, description, quantity) VALUES (1, 1, 'a', 2)");
  EXPECT_EQ(single_value(db, "SELECT quantity FROM quote_items"), Value(2.0));
  exec_or_fail(db, "INSERT INTO template_items (template_id, position, description) VALUES (1, 1, 'a')");
  EXPECT_EQ(single_value(db, "SELECT quantity FROM template_items"), Value(1.0));
}

// Invoice 1 is the sole row, so after the delete the table is empty. A plain rowid key would start
// at 1 again; AUTOINCREMENT remembers the highest id ever given and hands out 2.
TEST_F(SchemaRules, IdsOfDeletedRowsAreNeverHandedOutAgain) {
  exec_or_fail(db, "DELETE FROM invoices WHERE id = 1");
  auto r = db.execute(
      "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) "
      "VALUES ('RE-2', 1, 'Acme', '2024-01-02', 1.0)");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->last_insert_id, 2);
}

// The deletes name just the parent rows, so the zero counts can come from nothing but ON DELETE
// CASCADE, which SQLite runs only while foreign keys are on.
TEST_F(SchemaRules, DeletingADocumentDeletesItsItems) {
  exec_or_fail(db, R"sql(
    INSERT INTO invoice_items (invoice_id, position, description, unit_price, total) VALUES (1, 1, 'a', 1, 1), (1, 2, 'b', 1, 1);
    INSERT INTO quote_items (quote_id, position, description) VALUES (1, 1, 'a');
    INSERT INTO template_items (template_id, position, description) VALUES (1, 1, 'a');
    DELETE FROM invoices WHERE id = 1;
    DELETE FROM quotes WHERE id = 1;
    DELETE FROM templates WHERE id = 1;
  )sql");
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM invoice_items"), 0);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM quote_items"), 0);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM template_items"), 0);
}

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores. The setup clears or adds references before the statement that has to fail.
struct RefusedCase {
  const char* label;
  const char* setup;
  const char* statement;
};

class RefusedDeletion : public SchemaRules, public ::testing::WithParamInterface<RefusedCase> {};

// SQLite's message does not say which reference blocked the statement. The setup therefore has to
// remove other holders of the row where a case is meant to prove one particular reference.
TEST_P(RefusedDeletion, IsRefusedByTheForeignKey) {
  exec_or_fail(db, GetParam().setup);
  auto r = db.execute(GetParam().statement);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

// Deleting the quotes leaves invoice 1 as the holder of customer 1, and deleting the invoices
// leaves quote 1. SELECT 1 is a setup that changes nothing. The last case covers the other
// direction, a child row whose parent 99 does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDeletion,
    ::testing::Values(
        RefusedCase{"customer_of_an_invoice", "DELETE FROM quotes", "DELETE FROM customers WHERE id = 1"},
        RefusedCase{"customer_of_a_quote", "DELETE FROM invoices", "DELETE FROM customers WHERE id = 1"},
        RefusedCase{"customer_of_an_appointment",
                    "DELETE FROM invoices; DELETE FROM quotes; INSERT INTO appointments (customer_id, user_id, title, "
                    "start_time, end_time) VALUES (2, 1, 't', 's', 'e')",
                    "DELETE FROM customers WHERE id = 2"},
        RefusedCase{"invoice_of_an_appointment",
                    "INSERT INTO appointments (customer_id, user_id, title, start_time, end_time, invoice_id) "
                    "VALUES (1, 1, 't', 's', 'e', 1)",
                    "DELETE FROM invoices WHERE id = 1"},
        RefusedCase{"user_with_customers", "SELECT 1", "DELETE FROM users WHERE id = 1"},
        RefusedCase{"item_for_a_missing_invoice", "SELECT 1",
                    "INSERT INTO invoice_items (invoice_id, position, description, unit_price, total) "
                    "VALUES (99, 1, 'a', 1, 1)"}),
    [](const auto& info) { return std::string(info.param.label); });

// User 2 tries a number that user 1 already holds. The constraint covers the number alone, not the
// pair of user and number, so numbering must be shared by all users of one database.
TEST_F(SchemaRules, DocumentNumbersAreUniqueAcrossUsers) {
  auto invoice = db.execute(
      "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) "
      "VALUES ('RE-1', 2, 'Other', '2024-01-01', 1.0)");
  ASSERT_FALSE(invoice.ok());
  EXPECT_EQ(invoice.error(), "UNIQUE constraint failed: invoices.invoice_number");
  // User 2 and customer 1 both exist, so the repeated number is the one thing wrong with this row.
  auto quote = db.execute(
      "INSERT INTO quotes (quote_number, user_id, customer_id, customer_name, quote_date, created_at, updated_at) "
      "VALUES ('AN-1', 2, 1, 'Other', '2024-01-01', 't', 't')");
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error(), "UNIQUE constraint failed: quotes.quote_number");
}

// A unique index in SQLite treats NULLs as distinct, so three products without uuid can stand side
// by side. The first 'p-1' is accepted and the second collides.
TEST_F(SchemaRules, ManyRowsWithoutUuidButNoTwoWithTheSame) {
  exec_or_fail(db, "INSERT INTO products (user_id, name, created_at, updated_at) VALUES (1, 'a', 't', 't'), "
                   "(1, 'b', 't', 't'), (1, 'c', 't', 'u')");
  exec_or_fail(db, "UPDATE products SET uuid = 'p-1' WHERE name = 'a'");
  auto r = db.execute("UPDATE products SET uuid = 'p-1' WHERE name = 'b'");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: products.uuid");
}

// Both inserts leave customer_id out. The quote is refused, while the invoice is accepted and
// keeps the customer merely as the copied customer_name.
TEST_F(SchemaRules, QuoteNeedsACustomerRecordButAnInvoiceDoesNot) {
  auto quote = db.execute(
      "INSERT INTO quotes (quote_number, user_id, customer_name, quote_date, created_at, updated_at) "
      "VALUES ('AN-2', 1, 'x', '2024-01-01', 't', 't')");
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error(), "NOT NULL constraint failed: quotes.customer_id");
  auto invoice = db.execute(
      "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) "
      "VALUES ('RE-9', 1, 'x', '2024-01-01', 1.0)");
  EXPECT_TRUE(invoice.ok()) << invoice.error();
}

}  // namespace
}  // namespace db::testing
