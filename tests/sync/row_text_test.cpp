// Row texts: member order, values by the declared type's kind, and values
// stored in another class than their column's kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sync/record_json.h"
#include "sync/row_text.h"
#include "wire/json_writer.h"
#include "sync_test_support.h"

namespace devsync {
namespace {

using testing::Cell;
using testing::row_of;

// The statement's current row, as views of its values.
std::vector<db::ValueView> views_of(const db::Statement& stmt) {
  std::vector<db::ValueView> views;
  // A view is good only for the row the statement stands on, so the vector is built after a
  // successful step() and used before the next one.
  for (std::size_t i = 0; i < stmt.columns()->size(); ++i) views.push_back(stmt.column_view(static_cast<int>(i)));
  return views;
}

// A failed row comes back as "error: " and its message, so a comparison shows the reason in its
// diff instead of reading a result that holds no text.
std::string text_of(const std::vector<Cell>& cells) {
  auto r = row_to_json_text(row_of(cells));
  return r ? *r : "error: " + r.error();
}

// The columns are given in another order than they are written, and created_at shows that a NULL
// is written as a null member, not left out.
TEST(RowText, MembersStandInByteOrderOfTheColumnNames) {
  const std::vector<Cell> users = {
      {"id", "INTEGER", std::int64_t{1}},
      {"name", "TEXT", std::string("Anna")},
      {"created_at", "TEXT", nullptr},
      {"updated_at", "TEXT", std::string("2024-01-01T00:00:00.000Z")},
      {"uuid", "TEXT", std::string("u-1")},
      {"onboarding_completed", "INTEGER", std::int64_t{0}},
      {"is_deleted", "INTEGER", std::int64_t{0}},
  };
  EXPECT_EQ(text_of(users),
            R"({"created_at":null,"id":1,"is_deleted":0,"name":"Anna","onboarding_completed":0,"updated_at":"2024-01-01T00:00:00.000Z","uuid":"u-1"})");
}

// The expected order follows from the first bytes: B is 0x42, _ is 0x5f, b is 0x62 and the
// two-byte letter begins with 0xc3. An order that ignored case or followed a locale would differ
// and change the text of an unchanged row.
TEST(RowText, UpperCaseAndUnderscoreSortByTheirBytes) {
  const std::vector<Cell> row = {{"b", "TEXT", std::string("1")}, {"_a", "TEXT", std::string("2")}, {"B", "TEXT", std::string("3")},
                   {"\xc3\xa4", "TEXT", std::string("4")}};
  EXPECT_EQ(text_of(row), "{\"B\":\"3\",\"_a\":\"2\",\"b\":\"1\",\"\xc3\xa4\":\"4\"}");
}

// A JSON object with x twice would leave the choice to its reader, so the first value is dropped
// while the text is made.
TEST(RowText, OfTwoColumnsWithOneNameTheLaterIsWrittenOnce) {
  const std::vector<Cell> row = {{"id", "INTEGER", std::int64_t{1}}, {"x", "TEXT", std::string("first")},
                   {"x", "TEXT", std::string("second")}};
  EXPECT_EQ(text_of(row), R"({"id":1,"x":"second"})");
}

// One stored value under one declared type. The two are set apart because SQLite lets a column
// hold a value of another class than its type suggests.
struct ValueCase {
  const char* name;
  std::string declared_type;
  db::Value value;
  std::string json;  // the member's value in the row text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase; without it a failure would show the struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RowValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RowValue, IsWrittenByItsColumnsKind) {
  const auto& c = GetParam();
  // The row has the single column v, so the case's json can be set between fixed text and compared
  // whole.
  EXPECT_EQ(text_of({{"v", c.declared_type, c.value}}), R"({"v":)" + c.json + "}");
}

// The kind settles the spelling: 19 in a REAL column becomes 19.0, so a reader still sees a real,
// and a BOOLEAN is true for a nonzero integer such as 2. JSON has no infinity, hence null. Blob
// columns give base64: the bytes 00 01 ff split into the six-bit groups 0, 0, 7, 63, which are
// AAH/. Text in a blob column is encoded by its bytes too.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RowValue,
    ::testing::Values(
        ValueCase{"real_whole_number", "REAL", 19.0, "19.0"},
        ValueCase{"integer", "INTEGER", std::int64_t{19}, "19"},
        ValueCase{"negative_integer", "INTEGER", std::int64_t{-42}, "-42"},
        ValueCase{"integer_extremes", "BIGINT", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        ValueCase{"real_tenth", "REAL", 0.1, "0.1"},
        ValueCase{"real_small", "DOUBLE", 1e-7, "1e-7"},
        ValueCase{"real_infinite", "FLOAT", std::numeric_limits<double>::infinity(), "null"},
        ValueCase{"integer_in_real_column", "REAL", std::int64_t{19}, "19.0"},
        ValueCase{"text_null", "TEXT", nullptr, "null"},
        ValueCase{"integer_null", "INTEGER", nullptr, "null"},
        ValueCase{"text_escaped", "TEXT", std::string("Say \"hi\"\nM\xc3\xbcller"), "\"Say \\\"hi\\\"\\nM\xc3\xbcller\""},
        ValueCase{"blob_as_base64", "BLOB", db::Blob{0x00, 0x01, 0xff}, "\"AAH/\""},
        ValueCase{"text_in_blob_column", "blob", std::string("ab"), "\"YWI=\""},
        ValueCase{"boolean_true", "BOOLEAN", std::int64_t{2}, "true"},
        ValueCase{"boolean_false", "bool", std::int64_t{0}, "false"},
        ValueCase{"other_text", "DATETIME", std::string("2024-01-01"), "\"2024-01-01\""},
        ValueCase{"other_integer", "NUMERIC", std::int64_t{7}, "7"},
        ValueCase{"no_declared_type", "", std::int64_t{7}, "7"},
        // Values SQLite holds in another class than the kind: written by
        // their own class so they come back unchanged, never cut.
        ValueCase{"real_in_integer_column", "INTEGER", 1.5, "1.5"},
        ValueCase{"text_in_integer_column", "INTEGER", std::string("n/a"), "\"n/a\""},
        ValueCase{"text_in_real_column", "REAL", std::string("abc"), "\"abc\""},
        ValueCase{"real_in_other_column", "NUMERIC", 2.25, "2.25"},
        ValueCase{"blob_in_text_column", "TEXT", db::Blob{'h', 'i'}, "\"aGk=\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  const char* declared;
  ColumnKind kind;
};

// The order of the rules shows where two could match: CHARINT holds both CHAR and INT and is
// Integer, so INT is tried first. INT counts anywhere in the type, even in POINT, while BOOLEAN
// must be the whole type, as BOOLEANS is Other.
TEST(ColumnKind, FirstMatchingRuleDecidesIgnoringCase) {
  for (const auto& c : std::initializer_list<KindCase>{
           {"INTEGER", ColumnKind::Integer},     {"BigInt", ColumnKind::Integer},
           {"INTEGER PRIMARY KEY AUTOINCREMENT", ColumnKind::Integer},
           {"POINT", ColumnKind::Integer},       {"bool", ColumnKind::Boolean},
           {"BOOLEAN", ColumnKind::Boolean},     {"BOOLEANS", ColumnKind::Other},
           {"Date", ColumnKind::Other},          {"TIME", ColumnKind::Other},
           {"datetime", ColumnKind::Other},      {"TIMESTAMP", ColumnKind::Other},
           {"VARCHAR(20)", ColumnKind::Text},    {"CLOB", ColumnKind::Text},
           {"TEXT", ColumnKind::Text},           {"CHARINT", ColumnKind::Integer},
           {"BLOB", ColumnKind::Blob},           {"REAL", ColumnKind::Real},
           {"FLOAT", ColumnKind::Real},          {"DOUBLE PRECISION", ColumnKind::Real},
           {"NUMERIC", ColumnKind::Other},       {"", ColumnKind::Other},
       }) {
    // The declared type is added to the message because the loop goes on after a mismatch, and the
    // line alone would not tell which case failed.
    EXPECT_EQ(column_kind(c.declared), c.kind) << c.declared;
  }
}

// The byte 0xff can't occur in UTF-8, so the text is invalid from index 0. The error names the
// column, which is how the bad value is found in a wide row.
TEST(RowText, TextThatIsNotUtf8IsRefusedRatherThanWrittenBroken) {
  auto r = row_to_json_text(row_of({{"name", "TEXT", std::string("\xff")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to serialize row: column name: invalid utf-8 sequence of 1 bytes from index 0");
}

// A snapshot list holds each row as a JSON string, not as an object. The value a"b is a\"b in the
// row text and a\\\"b in the list; reading the list takes off one layer and must give the row text
// back unchanged.
TEST(RowText, IsEscapedOnceMoreInsideASnapshotList) {
  const auto row = text_of({{"name", "TEXT", std::string("a\"b")}});
  EXPECT_EQ(row, R"({"name":"a\"b"})");
  SnapshotEntities e;
  e.users.push_back(row);
  const auto json = write_json(e);
  EXPECT_NE(json.find(R"(["{\"name\":\"a\\\"b\"}"])"), std::string::npos) << json;
  auto back = snapshot_entities_from_json(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->users.at(0), row);
}

// The row written straight into a snapshot's list is, byte for byte, the row
// text escaped once more, for every value class in every column kind; of a
// name given twice the later column counts, and a text that is not UTF-8
// fails the same way and appends nothing.
TEST(RowText, WrittenStraightIntoAListIsTheRowTextEscapedOnceMore) {
  auto conn = db::Connection::open(":memory:").value();
  // Column x has no declared type, and the last name contains a quote and a letter beyond ASCII,
  // so member names also need both rounds of escaping.
  ASSERT_TRUE(conn.exec_script(
      "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, f BOOLEAN, d DATETIME, n NUMERIC, x, \"Ä \"\"q\"\"\" TEXT)"));
  // Each line gives nine values in column order. Among them are both integer limits, an empty
  // blob, control characters with quote and backslash, and 1e300 * 1e300, which overflows to
  // infinity.
  const std::vector<std::string> rows = {
      "1, 19.0, 'plain', x'00ff', 1, '2024-05-01', 7, NULL, 'a'",
      "-9223372036854775808, 1e-7, 'say \"hi\" \\ back\\slash', x'', 0, 12, 1.5, 'x', NULL",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      // Values of another class than their column's kind.
      "1.5, 19, x'0102', 'text in a blob', 'yes', 2.5, 'n', x'ab', 3",
      "9223372036854775807, -0.0, char(1, 8, 9, 10, 12, 13, 31, 34, 92, 127), 'Grüße €', 2, 'ü', -1, 0.1, ''",
      "0, 1e300 * 1e300, 'Müller & Söhne 𝄞 \\u00e4', NULL, -3, NULL, NULL, 123456789012345678.0, char(92, 34)",
  };
  for (const auto& values : rows) ASSERT_TRUE(conn.exec_script("INSERT INTO t VALUES (" + values + ")")) << values;

  // The second select repeats the names i and x with columns of other kinds, and in the third, a
  // is first text and then an integer; the later column must supply both value and kind.
  for (const char* select : {"SELECT * FROM t", "SELECT *, s AS i, r AS x FROM t", "SELECT s AS a, i AS a FROM t"}) {
    auto query = conn.query(select).value();
    auto stmt = conn.prepare(select).value();
    // The layout is built once from the statement's columns and serves all its rows. The query and
    // the statement run the same select on an unchanged table, so their rows can be compared pair
    // by pair.
    RowTextLayout layout(stmt.columns());
    for (const auto& row : query) {
      ASSERT_TRUE(stmt.step().value());
      auto text = row_to_json_text(row);
      ASSERT_TRUE(text) << text.error();
      // Both texts start with the opening bracket, so the comparison also shows that the first
      // entry gets no comma and that what already stood in the output is kept.
      std::string expected = "[";
      wire::append_json_string(expected, *text);
      std::string listed = "[";
      ASSERT_TRUE(layout.append_listed(listed, views_of(stmt)));
      EXPECT_EQ(listed, expected) << select;
    }
  }

  // The cast relabels the bytes as text without checking them, which is how invalid UTF-8 gets
  // into a column. Here 0x41 is a valid A, so the error is at index 1.
  ASSERT_TRUE(conn.exec_script("INSERT INTO t (s) VALUES (CAST(x'41ff' AS TEXT))"));
  auto stmt = conn.prepare("SELECT * FROM t WHERE s = CAST(x'41ff' AS TEXT)").value();
  ASSERT_TRUE(stmt.step().value());
  std::string listed = "[";
  auto s = RowTextLayout(stmt.columns()).append_listed(listed, views_of(stmt));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed to serialize row: column s: invalid utf-8 sequence of 1 bytes from index 1");
  // In byte order b, d, f, i, n and r come before s, so members that are valid precede the failing
  // one; none of them may be left in the list.
  EXPECT_EQ(listed, "[");
}

}  // namespace
}  // namespace devsync
