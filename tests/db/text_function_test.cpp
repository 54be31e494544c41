// SQL functions over one text that the host defines on a connection: texts
// go through the function, other values pass, a failure fails the statement
// with the function's text exactly, and no stored trigger or view can call it.
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace db::testing {
namespace {

class TextFunction : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = db.define_text_function("shout", [](std::string_view text) -> util::Result<std::string> {
      if (text == "bad") return util::err("Decryption failed - invalid key or corrupted data");
      std::string out(text);
      for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return out;
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "f.db");
};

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

TEST_F(TextFunction, AFailingTextFailsTheStatementWithItsText) {
  exec_or_fail(db, "CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('a'), ('bad'), ('c');");
  auto rows = db.query("SELECT shout(s) FROM t");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "Decryption failed - invalid key or corrupted data");
}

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

}  // namespace
}  // namespace db::testing
