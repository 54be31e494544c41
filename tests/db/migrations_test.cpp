// The embedded migration list: versions, descriptions and file reading.
#include <gtest/gtest.h>

#include "db/migrations.h"

namespace db {
namespace {

// The position gives the version: entry i describes version i + 1, so the line on customer_id, at
// index 25, is version 26. A new description belongs at the end, since one put in between would
// shift all that follow.
const char* const kDescriptions[] = {
    "create users table for biometric auth",
    "create customers table",
    "create appointments table",
    "create invoices table",
    "create invoice_items table",
    "create company_info table",
    "create quotes table",
    "create quote_items table",
    "add unit column to invoice_items",
    "add unit column to quote_items",
    "add bank_name to company_info",
    "add tax_rate and discount to invoice_items",
    "add tax_rate and discount to quote_items",
    "add header_text, footer_text, delivery_date, reference_number to invoices",
    "add header_text, footer_text to quotes",
    "add onboarding_completed to users",
    "create products table",
    "add default header/footer templates to company_info",
    "add contact_person to company_info",
    "add uuid columns to all entity tables",
    "add soft delete columns to syncable entities",
    "create sync_device table for device identity",
    "create sync_metadata table for change tracking",
    "create sync_outbox table for offline queue",
    "create sync_cursor table for sync resumption",
    "make customer_id nullable in invoices table",
    "add currency columns to company_info, invoices, and quotes",
    "add notes column to invoice_items and quote_items",
    "add paid_at column to invoices",
    "add customer_company column to invoices and quotes",
    "create templates and template_items tables",
};

TEST(Migrations, HoldsVersions1To31WithTheirDescriptions) {
  auto list = migrations();
  // The sizes must agree before the loop, which indexes kDescriptions by the length of the
  // migration list; a mismatch ends the test here.
  ASSERT_EQ(list.size(), std::size(kDescriptions));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(list[i].description, kDescriptions[i]) << "version " << i + 1;
    EXPECT_FALSE(list[i].sql.empty());
  }
}

TEST(Migrations, OnlyTheInvoiceRebuildRunsWithoutForeignKeys) {
  // Comparing the two conditions checks both directions: version 26 must have the flag and the
  // others must not.
  for (const auto& m : migrations()) EXPECT_EQ(m.foreign_keys_off, m.version == 26) << m.version;
}

TEST(Migrations, OnlyInvoicesNewIsCreatedWithoutIfNotExists) {
  for (const auto& m : migrations()) {
    std::size_t at = 0;
    // Visits each "CREATE " in the text, indexes as well as tables. The search is case-sensitive,
    // so it relies on the migrations writing the keyword in capitals.
    while ((at = m.sql.find("CREATE ", at)) != std::string::npos) {
      // Looks only at the next 80 characters, so that a guard in a later statement is less likely
      // to count for this one; substr stops at the end of the text by itself.
      const std::string rest = m.sql.substr(at, 80);
      const bool guarded = rest.find("IF NOT EXISTS") != std::string::npos;
      const bool invoices_new = rest.starts_with("CREATE TABLE invoices_new");
      EXPECT_TRUE(guarded || invoices_new) << "version " << m.version << ": " << rest;
      // Skips the 7 characters of "CREATE "; without this step the search would find the same
      // place forever.
      at += 7;
    }
  }
}

// The expected version and description count only when ok is true; refused files leave them at 0
// and empty.
struct FileCase {
  const char* label;
  const char* name;
  const char* text;
  bool ok;
  std::int64_t version;
  const char* description;
};

class ParseMigrationFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ParseMigrationFile, ReadsVersionAndDescription) {
  const auto& c = GetParam();
  auto m = parse_migration_file(c.name, c.text);
  ASSERT_EQ(m.ok(), c.ok) << (m.ok() ? "" : m.error());
  if (!c.ok) return;
  EXPECT_EQ(m->version, c.version);
  EXPECT_EQ(m->description, c.description);
  // The text is kept whole, with the description line and its line ends, although the description
  // is read from it.
  EXPECT_EQ(m->sql, c.text);
}

// Numbers are decimal despite leading zeros: 012 is 12, not octal 10. The description comes from
// the first comment and not from the name, as 012_x.sql shows, and loses the carriage return of a
// CRLF line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMigrationFile,
    ::testing::Values(FileCase{"plain", "007_create_quotes_table.sql", "-- create quotes table\nSELECT 1;\n", true, 7,
                               "create quotes table"},
                      FileCase{"crlf", "012_x.sql", "-- add tax_rate\r\nSELECT 1;", true, 12, "add tax_rate"},
                      FileCase{"no_number", "create.sql", "-- x\n", false, 0, ""},
                      FileCase{"no_underscore", "007create.sql", "-- x\n", false, 0, ""},
                      FileCase{"wrong_extension", "007_x.txt", "-- x\n", false, 0, ""},
                      FileCase{"no_description", "007_x.sql", "CREATE TABLE x (a);\n", false, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace db
