/*
 * Runs the two sync name validators over tables of sample names, one suite for table names and one
 * for column names. Both suites share the same case record, and their bodies put each input
 * through the validator that returns a status and the one that returns a bool, so the two forms
 * cannot drift apart. A rejected input must also come back in the error text.
 */
#include "sync/sql_names.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* name;
  // A std::string rather than a C string, so that an input can carry a NUL byte and still be
  // compared at its full length.
  std::string input;
  bool accepted;
};

class TableName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TableName, AcceptsOnlyTheSyncTables) {
  const auto& c = GetParam();
  auto s = devsync::validate_table_name(c.input);
  EXPECT_EQ(s.ok(), c.accepted);
  EXPECT_EQ(devsync::is_valid_table_name(c.input), c.accepted);
  if (!c.accepted) {
    // The whole input is echoed, so for the empty name the text ends right after the colon and
    // blank.
    EXPECT_EQ(s.error(), "Invalid table name: " + c.input);
  }
}

// Matching is exact: case, a trailing blank or a missing plural is enough to reject. EmbeddedNul
// passes its length, 6, explicitly; built from the literal alone it would stop at the NUL and
// become the accepted "users".
INSTANTIATE_TEST_SUITE_P(
    Cases, TableName,
    ::testing::Values(NameCase{"Users", "users", true}, NameCase{"Quotes", "quotes", true},
                      NameCase{"Invoices", "invoices", true}, NameCase{"Products", "products", true},
                      NameCase{"Customers", "customers", true},
                      NameCase{"QuoteItems", "quote_items", true},
                      NameCase{"SyncDevice", "sync_device", true},
                      NameCase{"SyncOutbox", "sync_outbox", true},
                      NameCase{"SyncCursor", "sync_cursor", true},
                      NameCase{"Appointments", "appointments", true},
                      NameCase{"CompanyInfo", "company_info", true},
                      NameCase{"InvoiceItems", "invoice_items", true},
                      NameCase{"SyncMetadata", "sync_metadata", true},
                      NameCase{"UpperCase", "Users", false}, NameCase{"TrailingBlank", "users ", false},
                      NameCase{"Singular", "invoice", false}, NameCase{"Empty", "", false},
                      NameCase{"Injection", "users; DROP TABLE users", false},
                      NameCase{"Templates", "templates", false},
                      NameCase{"EmbeddedNul", std::string("users\0", 6), false}),
    [](const auto& info) { return std::string(info.param.name); });

class ColumnName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ColumnName, AcceptsPlainIdentifiersUpTo64Bytes) {
  const auto& c = GetParam();
  auto s = devsync::validate_column_name(c.input);
  EXPECT_EQ(s.ok(), c.accepted);
  EXPECT_EQ(devsync::is_valid_column_name(c.input), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(s.error(), "Invalid column name: " + c.input);
  }
}

// The length limit is pinned from both sides, 64 bytes accepted and 65 rejected. The Umlaut
// literal is split before its "e" because a hex escape takes every hex digit that follows, and
// "\x9fe" would not fit a char.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnName,
    ::testing::Values(NameCase{"Simple", "customer_name", true},
                      NameCase{"LeadingUnderscore", "_invoice_uuid", true},
                      NameCase{"SingleLetter", "x", true}, NameCase{"LetterDigits", "a123", true},
                      NameCase{"SixtyFour", std::string(64, 'a'), true},
                      NameCase{"SixtyFive", std::string(65, 'a'), false},
                      NameCase{"LeadingDigit", "1abc", false}, NameCase{"Hyphen", "a-b", false},
                      NameCase{"Semicolon", "a;b", false}, NameCase{"Blank", "a b", false},
                      NameCase{"LeadingBlank", " a", false}, NameCase{"Empty", "", false},
                      NameCase{"TrailingLineBreak", "name\n", false},
                      NameCase{"Umlaut", "gr\xc3\xb6\xc3\x9f" "e", false},
                      NameCase{"Quote", "a\"b", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
