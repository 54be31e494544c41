// The argument glue's texts, the same for every command.
#include <gtest/gtest.h>

#include "shell/args.h"
#include "shell/plugin.h"

namespace {

using json = shell::json;

// Checks the shared code that reads command arguments, by comparing its error texts word for word.
// A row is one request body, the key asked for and the text expected. An `args` without a value
// stands for a request that carried raw bytes instead of JSON, which is different from an empty
// object. The later tests go from single reads to whole declarations, which run a function once
// their arguments have been read, and then to plug-in calls.
struct GlueCase {
  const char* name;
  std::optional<json> args;
  const char* key;
  const char* expected;
};

class ArgumentGlue : public testing::TestWithParam<GlueCase> {};

TEST_P(ArgumentGlue, RefusesWithTheExactText) {
  const auto& c = GetParam();
  shell::AppHandle app;
  // The body and the handle are passed by address, so both have to stay alive while `args` is in
  // use.
  shell::Args args("encrypt_data", &c.args, &app);
  auto r = args.text(c.key);
  // Stops here on a success, since there would be no error to compare.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.expected);
}

// The JSON kinds are named one by one. Integers, booleans and floats are quoted with their value,
// while null, sequences and maps are named without it. An explicit null is a wrong type here, not
// a missing key, so the first and third rows differ.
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

TEST(ArgumentGlue, OptionalTextTakesNullAndAbsence) {
  shell::AppHandle app;
  std::optional<json> args = json{{"deviceName", nullptr}, {"extra", 1}, {"name", "Laptop"}};
  shell::Args a("sync_setup_primary", &args, &app);
  // There are two layers: the outer result says whether reading succeeded, the inner optional
  // whether there was a text. Null and absence both succeed with an empty inner value.
  EXPECT_FALSE(a.optional_text("deviceName")->has_value());
  EXPECT_FALSE(a.optional_text("absent")->has_value());
  EXPECT_EQ(**a.optional_text("name"), "Laptop");
  // Optional doesn't mean lenient: a value of the wrong type is still an error, with the same text
  // as for a required key.
  auto bad = a.optional_text("extra");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `extra` for command `sync_setup_primary`: invalid type: integer `1`, expected a string");
}

// A declaration reads its arguments in order and stops at the first that
// fails: the operation never runs and later keys are not looked at.
TEST(Declaration, ReadsInOrderAndStopsAtTheFirstFailure) {
  shell::AppHandle app;
  int runs = 0;
  // Builds one callable that is used for all rows. It reads "src" and "dest" from the Args it is
  // given and passes them on in the declared order. The lambda counts its runs so that a failed
  // read can be shown not to reach it.
  auto copy = shell::takes(shell::Text{"src"}, shell::Text{"dest"}).run([&](std::string src, std::string dest) {
    ++runs;
    return json(src + ">" + dest);
  });
  struct Row {
    const char* name;
    json args;
    const char* expected;  // the answer, or the error text
    bool ok;
  };
  // The second row has both arguments wrong, "src" missing and "dest" a number, and must report
  // "src" alone. In the first row the undeclared "extra" is ignored.
  const Row rows[] = {
      {"Both", {{"src", "a"}, {"dest", "b"}, {"extra", 1}}, "a>b", true},
      {"FirstMissingSecondWrong", {{"dest", 5}},
       "invalid args `src` for command `cloud_copy_file`: command cloud_copy_file missing required key src", false},
      {"SecondWrong", {{"src", "a"}, {"dest", 5}},
       "invalid args `dest` for command `cloud_copy_file`: invalid type: integer `5`, expected a string", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<json> body = row.args;
    // Reset for the row, so the check below expects exactly one run on success and none on
    // failure.
    runs = 0;
    auto r = copy(shell::Args("cloud_copy_file", &body, &app));
    ASSERT_EQ(r.ok(), row.ok);
    EXPECT_EQ(row.ok ? r->get<std::string>() : r.error(), row.expected);
    EXPECT_EQ(runs, row.ok ? 1 : 0);
  }
}

TEST(Declaration, TheDataDirectoryComesFromTheHandleNeverFromAKey) {
  shell::AppHandle app;  // no path resolver
  // The body offers an "app" key with a usable path. If the directory were taken from the request,
  // the lambda would run and answer true; the error shows that the handle alone is asked.
  std::optional<json> body = json{{"app", "/tmp"}};
  auto r = shell::takes(shell::AppDataDir{}).run([](std::filesystem::path) { return json(true); })(
      shell::Args("vault_exists", &body, &app));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to resolve the application data directory");
}

// Plug-ins read through the same glue: the same texts, and byte lists
// checked element by element.
TEST(PluginArgs, SameTextsAndByteLists) {
  // The body holds one good list and several bad values. A failed read does not stop the later
  // ones, because the keys are read singly here and not through a declaration.
  shell::PluginCall call{"write_file", json{{"path", 7}, {"data", {1, 2, 255}}, {"bad", {1, 256}}, {"neg", {-1}}},
                         {}, {}, shell::Responder([](bool, json) {})};
  shell::Args args(call);
  EXPECT_EQ(args.text("path").error(),
            "invalid args `path` for command `write_file`: invalid type: integer `7`, expected a string");
  // 255 is the largest value accepted.
  EXPECT_EQ(*args.bytes<std::vector<std::uint8_t>>("data"), (std::vector<std::uint8_t>{1, 2, 255}));
  // One text covers a number above the range, one below it and a value that is no list at all.
  for (const char* key : {"bad", "neg", "path"}) {
    EXPECT_EQ(args.bytes<std::vector<std::uint8_t>>(key).error(),
              std::string("invalid args `") + key + "` for command `write_file`: expected an array of bytes");
  }
}

TEST(PluginArgs, TakeTextMovesTheSecretOutOfTheCall) {
  shell::PluginCall call{"initialize", json{{"password", "hunter2"}}, {}, {}, shell::Responder([](bool, json) {})};
  shell::Args args(call);
  // Unlike text, this changes the call it reads from, so the secret can be taken this way only
  // once.
  EXPECT_EQ(*args.take_text("password"), "hunter2");
  // The key stays in the request but its text is gone, so the password does not live on in the
  // call's arguments after being handed over.
  EXPECT_EQ(call.args["password"], "");
}

}  // namespace
