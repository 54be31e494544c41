// SQL functions over one text that the host defines on a connection: texts
// go through the function, other values pass, a failure fails the statement
// with the function's text exactly, no stored trigger or view can call it,
// and a function made per statement lives exactly as long as its statement.
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace db::testing {
namespace {

// The database file lives in dir, which is declared first and so is removed after the connection
// has closed. The tests create the tables they need.
class TextFunction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text "bad" takes the failure path; other texts come back in upper case, so a result
    // shows whether the function ran.
    auto s = db.define_text_function("shout", [](std::string_view text) -> util::Result<std::string> {
      if (text == "bad") return util::err("Decryption failed - invalid key or corrupted data");
      std::string out(text);
      // toupper is undefined for negative values other than EOF, and a plain char may be negative
      // for bytes such as 0xC3, hence the cast to unsigned char first.
      for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return out;
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "f.db");
};

// The two bytes of the umlaut pass through unchanged while the ASCII letters around them change.
// An empty text must return as a text and not as NULL, and the numbers must keep their type, since
// Value compares type as well as content.
TEST_F(TextFunction, AnswersTextsAndPassesEveryOtherValue) {
  struct Case {
    const char* label;
    Value in;
    Value out;
  };
  const std::vector<Case> cases = {
      {"text", std::string("k\xc3\xb6ln"), std::string("K\xc3\xb6LN")},
      {"empty text", std::string(), std::string()},
      {"null", nullptr, nullptr},
      {"integer", std::int64_t{7}, std::int64_t{7}},
      {"real", 1.5, 1.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(single_value(db, "SELECT shout(?)", {c.in}), c.out) << c.label;
  }
}

// The first row succeeds before 'bad' is reached, yet the query yields an error and no partial
// rows.
TEST_F(TextFunction, AFailingTextFailsTheStatementWithItsText) {
  exec_or_fail(db, "CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('a'), ('bad'), ('c');");
  auto rows = db.query("SELECT shout(s) FROM t");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "Decryption failed - invalid key or corrupted data");
}

// Creating the trigger and the view succeeds; the refusal comes when they are used. The message is
// SQLite's own for a function that may be called directly but not from the schema. The failed
// insert is undone, so copy stays empty.
TEST_F(TextFunction, NoTriggerOrViewCanCallIt) {
  exec_or_fail(db,
               "CREATE TABLE t (s TEXT); CREATE TABLE copy (s TEXT);"
               "CREATE TRIGGER leak AFTER INSERT ON t BEGIN INSERT INTO copy VALUES (shout(new.s)); END;"
               "CREATE VIEW shouted AS SELECT shout(s) AS s FROM t;");
  auto insert = db.execute("INSERT INTO t VALUES ('x')");
  ASSERT_FALSE(insert.ok());
  EXPECT_NE(insert.error().find("unsafe use of shout()"), std::string::npos) << insert.error();
  auto view = db.query("SELECT s FROM shouted");
  EXPECT_FALSE(view.ok());
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM copy"), 0);
}

// Counts the functions made per statement and those still alive.
struct Made {
  int made = 0;
  int alive = 0;
  // Overwritten at every call, so it ends as the call count of the function that ran last.
  int calls_of_last = 0;
};

// The maker keeps a reference to m, so m has to outlive the statements that call the function.
db::TextFunctionMaker counting(Made& m) {
  return [&m] {
    ++m.made;
    ++m.alive;
    // Copies of the function share this counter, and its deleter lowers alive when the last copy
    // goes. That makes alive a measure of the function's real lifetime.
    auto calls = std::shared_ptr<int>(new int(0), [&m](int* p) {
      --m.alive;
      delete p;
    });
    return db::TextFunction([&m, calls](std::string_view text) -> util::Result<std::string> {
      m.calls_of_last = ++*calls;
      if (text == "bad") return util::err("refused");
      return std::string(text);
    });
  };
}

TEST(TextFunctionPerStatement, IsMadeAtTheFirstCallOfEachStatementAndEndsWithIt) {
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "f.db");
  Made m;
  ASSERT_TRUE(db.define_text_function("f", counting(m)).ok());
  exec_or_fail(db, "CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('a'), ('b'), ('c');");
  EXPECT_EQ(m.made, 0);

  struct Case {
    const char* label;
    const char* sql;
    bool ok;
    int made;
    int calls_of_last;
  };
  // In the two-statement text the second function starts its own counter, hence two made and a
  // last count of 1. In the failing one, 'a', 'b' and 'c' pass and 'bad' is the fourth call.
  const std::vector<Case> cases = {
      {"one statement over three rows", "SELECT f(s) FROM t", true, 1, 3},
      {"two calls in one row share it", "SELECT f(s) || f(s) FROM t WHERE s = 'a'", true, 1, 2},
      {"each statement of a text has its own", "SELECT f(s) FROM t; SELECT f('x');", true, 2, 1},
      {"a statement that never calls it makes none", "SELECT s FROM t", true, 0, 0},
      {"a failing statement ends it too", "SELECT f(s) FROM (SELECT s FROM t UNION ALL SELECT 'bad')", false, 1, 4},
  };
  // made and calls_of_last are reset for each case, but alive is not: it has to return to 0 by
  // itself.
  for (const auto& c : cases) {
    m.made = 0;
    m.calls_of_last = 0;
    auto rows = db.query(c.sql);
    EXPECT_EQ(rows.ok(), c.ok) << c.label;
    EXPECT_EQ(m.made, c.made) << c.label;
    EXPECT_EQ(m.calls_of_last, c.calls_of_last) << c.label;
    EXPECT_EQ(m.alive, 0) << c.label;
  }
  m.made = 0;
  ASSERT_TRUE(db.exec_script("CREATE TABLE u AS SELECT f(s) AS s FROM t").ok());
  EXPECT_EQ(m.made, 1);
  EXPECT_EQ(m.alive, 0);
}

}  // namespace
}  // namespace db::testing
