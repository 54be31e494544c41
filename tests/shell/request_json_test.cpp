// Reading request JSON: the nesting limit on both channels (a bare body and
// a script message), with the member that holds the deep value named in the
// argument error, and text that is no JSON at all.
#include "shell/request_json.h"

#include <gtest/gtest.h>

namespace {

// `levels` nested arrays around a number: "[[[1]]]" for 3.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

std::string body_with_values(std::size_t levels) {
  return R"({"db":"sqlite:invoice.db","query":"SELECT ?","values":)" + nested(levels) + "}";
}

const std::string kDeepValues =
    "invalid args `values` for command `execute`: arguments nest deeper than 128 levels";

struct BodyCase {
  const char* name;
  std::string command;
  std::string text;
  std::string refusal;  // empty: accepted
  bool malformed = false;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ReadArguments : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ReadArguments, AnswersTheValueOrTheRefusal) {
  const auto& c = GetParam();
  auto read = shell::read_arguments(c.command, c.text);
  EXPECT_EQ(read.malformed, c.malformed);
  EXPECT_EQ(read.refusal, c.refusal);
  if (c.refusal.empty() && !c.malformed) {
    EXPECT_EQ(read.value, shell::json::parse(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadArguments,
    ::testing::Values(
        // The object itself is the first level.
        BodyCase{"AtTheLimit", "plugin:sql|execute", body_with_values(127), ""},
        BodyCase{"OneBeyond", "plugin:sql|execute", body_with_values(128), kDeepValues},
        // Far beyond any thread's stack if anything walked it recursively.
        BodyCase{"FiftyThousandLevels", "plugin:sql|select", body_with_values(50000),
                 "invalid args `values` for command `select`: arguments nest deeper than 128 levels"},
        BodyCase{"DeepObjectValue", "plugin:store|set",
                 [] {
                   std::string v = "1";
                   for (int i = 0; i < 300; ++i) v = "{\"a\":" + v + "}";
                   return R"({"rid":1,"key":"k","value":)" + v + "}";
                 }(),
                 "invalid args `value` for command `set`: arguments nest deeper than 128 levels"},
        BodyCase{"ApplicationCommand", "encrypt_data", R"({"plaintext":)" + nested(500) + "}",
                 "invalid args `plaintext` for command `encrypt_data`: arguments nest deeper than 128 levels"},
        BodyCase{"NoObjectAround", "encrypt_data", nested(129),
                 "invalid args `args` for command `encrypt_data`: arguments nest deeper than 128 levels"},
        // Brackets inside a text are no nesting.
        BodyCase{"BracketsInAText", "encrypt_data", R"({"plaintext":")" + std::string(1000, '[') + "\"}", ""},
        BodyCase{"NotJson", "encrypt_data", "{\"plaintext\":", "", true},
        BodyCase{"TrailingText", "encrypt_data", "{} x", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadMessage, TheArgumentsOfAMessageHaveTheSameLimit) {
  auto at_limit = shell::read_message(R"(["plugin:sql|execute",)" + body_with_values(127) + "]");
  ASSERT_FALSE(at_limit.malformed);
  EXPECT_FALSE(at_limit.batch);
  EXPECT_EQ(at_limit.refusals, std::vector<std::string>{""});
  EXPECT_EQ(at_limit.value[1]["values"].size(), 1u);

  auto beyond = shell::read_message(R"(["plugin:sql|execute",)" + body_with_values(50000) + "]");
  ASSERT_FALSE(beyond.malformed);
  EXPECT_EQ(beyond.refusals, std::vector<std::string>{kDeepValues});
  EXPECT_EQ(beyond.value[0], "plugin:sql|execute");
}

TEST(ReadMessage, EachCallOfAListIsRefusedOnItsOwn) {
  const std::string text = R"([["plugin:sql|execute",)" + body_with_values(127) + R"(],["plugin:sql|execute",)" +
                           body_with_values(50000) + R"(],["encrypt_data",{"plaintext":"x"}],["encrypt_data",)" +
                           nested(129) + "]]";
  auto read = shell::read_message(text);
  ASSERT_FALSE(read.malformed);
  EXPECT_TRUE(read.batch);
  EXPECT_EQ(read.refusals,
            (std::vector<std::string>{
                "", kDeepValues, "",
                "invalid args `args` for command `encrypt_data`: arguments nest deeper than 128 levels"}));
  EXPECT_EQ(read.value[0][1]["values"].size(), 1u);
  EXPECT_EQ(read.value[2][1]["plaintext"], "x");
}

TEST(ReadMessage, AnythingButCallsIsMalformed) {
  for (const std::string text : {"", "{}", "[]", R"(["a"])", R"([1,{}])", R"(["a",{},3])", "[\"a\",{}"}) {
    EXPECT_TRUE(shell::read_message(text).malformed) << text;
  }
  // A deep value where the command belongs leaves no command: read as a list
  // whose entries are no calls, each answered as malformed where it is served.
  auto no_command = shell::read_message("[" + nested(400) + ",{}]");
  EXPECT_TRUE(no_command.batch);
  EXPECT_EQ(no_command.refusals, (std::vector<std::string>{"", ""}));
}

}  // namespace
