// Reading a whole JSON text into a tree: the value as the parser sees it, or
// the parser's message without its internal tag.
#include <gtest/gtest.h>

#include "wire/json_text.h"

namespace {

TEST(JsonText, ReadsOneValueWithSurroundingWhiteSpace) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // compact text of the value read
  };
  const Case cases[] = {
      {"object", R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
      {"white space around", " \t\r\n[1,2]\n", "[1,2]"},
      {"later of a repeated key", R"({"a":1,"a":2})", R"({"a":2})"},
      {"scalar", "null", "null"},
  };
  for (const auto& c : cases) {
    auto value = wire::parse_json_text(c.text);
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    EXPECT_EQ(value->dump(), c.expected) << c.name;
  }
}

TEST(JsonText, RefusesWhatIsNoSingleValueWithTheParsersMessage) {
  struct Case {
    const char* name;
    const char* text;
    const char* starts;
  };
  const Case cases[] = {
      {"empty", "", "parse error at line 1, column 1: "},
      {"trailing text", "{} x", "parse error at line 1, column 4: "},
      {"cut short", R"({"a":)", "parse error at line 1, column 6: "},
      {"two values", "1 2", "parse error at line 1, column 3: "},
  };
  for (const auto& c : cases) {
    auto value = wire::parse_json_text(c.text);
    ASSERT_FALSE(value) << c.name;
    EXPECT_EQ(value.error().rfind(c.starts, 0), 0u) << c.name << ": " << value.error();
    EXPECT_EQ(value.error().find("json.exception"), std::string::npos) << c.name;
  }
}

}  // namespace
