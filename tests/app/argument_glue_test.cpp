// The argument glue's texts, the same for every command.
#include <gtest/gtest.h>

#include "app/command.h"

namespace {

using json = shell::json;

// One bad call and the whole error text expected for it. An empty `args` stands for a call whose
// payload was raw bytes, which differs from an empty object: the first is refused for its payload
// kind, the second for the absent key.
struct GlueCase {
  const char* name;
  std::optional<json> args;
  const char* key;
  const char* expected;
};

class ArgumentGlue : public testing::TestWithParam<GlueCase> {};

TEST_P(ArgumentGlue, RefusesWithTheExactText) {
  // No command runs here. The argument reader is built directly, so "encrypt_data" matters only as
  // the name repeated in the texts, and `c.args` is handed over by address.
  const auto& c = GetParam();
  shell::AppHandle app;
  app::Args args("encrypt_data", &c.args, &app);
  auto r = args.text(c.key);
  // This has to stop the test, because the next line reads an error that exists only on failure.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.expected);
}

// Each case's `name` becomes part of the test's name, so it must be unique in the list and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentGlue,
    testing::Values(
        GlueCase{"missing", json::object(), "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: command encrypt_data missing required key plaintext"},
        GlueCase{"integer", json{{"plaintext", 5}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: integer `5`, expected a string"},
        GlueCase{"null", json{{"plaintext", nullptr}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: null, expected a string"},
        GlueCase{"boolean", json{{"plaintext", true}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: boolean `true`, expected a string"},
        GlueCase{"float", json{{"plaintext", 1.5}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: floating point `1.5`, expected a string"},
        GlueCase{"array", json{{"plaintext", json::array()}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: sequence, expected a string"},
        GlueCase{"object", json{{"plaintext", json::object()}}, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: invalid type: map, expected a string"},
        GlueCase{"bytes", std::nullopt, "plaintext",
                 "invalid args `plaintext` for command `encrypt_data`: command encrypt_data expected a value for key "
                 "plaintext but the IPC call used a bytes payload"}),
    [](const auto& info) { return std::string(info.param.name); });

// An optional argument may be null or left out, and both succeed with no value. A value of another
// type is still refused, with the same text a required argument gets.
TEST(ArgumentGlue, OptionalTextTakesNullAndAbsence) {
  shell::AppHandle app;
  std::optional<json> args = json{{"deviceName", nullptr}, {"extra", 1}, {"name", "Laptop"}};
  app::Args a("sync_setup_primary", &args, &app);
  // Two layers are opened here: the result first, then the optional inside it. That is why the
  // present name below needs two dereferences to reach its text.
  EXPECT_FALSE(a.optional_text("deviceName")->has_value());
  EXPECT_FALSE(a.optional_text("absent")->has_value());
  EXPECT_EQ(**a.optional_text("name"), "Laptop");
  auto bad = a.optional_text("extra");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `extra` for command `sync_setup_primary`: invalid type: integer `1`, expected a string");
}

}  // namespace
