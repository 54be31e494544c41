// The shell's built-in plug-ins read their arguments through the argument
// glue: a body of any JSON shape is answered, never thrown out of the call.
#include "shell/builtins.h"

#include <gtest/gtest.h>

#include "support/fake_paths.h"
#include "support/plugin_call.h"

namespace {

using json = shell::json;

// Stands in for the native window and keeps the colours it receives, so a test can tell a call
// that reached the window from one refused while its arguments were read.
class RecordingWindow final : public shell::WindowOps {
 public:
  void set_background_color(int r, int g, int b, int a) override { colors.push_back({r, g, b, a}); }
  void start_dragging() override {}
  void toggle_maximize() override {}
  // Fails for any name, so a command that relied on a window query would answer with an error
  // here.
  util::Result<nlohmann::ordered_json> query(const std::string& name) override {
    return util::err("no " + name);
  }
  // One row per call, in call order, with red, green, blue and alpha as they arrived.
  std::vector<std::vector<int>> colors;
};

// One call and its exact answer. On success the value is the command's result, where nullptr
// stands for JSON null; on failure it is the complete error text.
struct BuiltinCase {
  const char* name;
  const char* plugin;
  const char* command;
  const char* args;  // JSON text
  bool ok;
  json value;
};

// The plug-ins made in the test body are given the context and a pointer to the window, so both
// live in the fixture, which outlasts that body.
class Builtins : public testing::TestWithParam<BuiltinCase> {
 protected:
  shell::ApplicationContext context_;
  RecordingWindow window_;
};

// Builds the error for an absent key. For join and paths it reads: invalid args `paths` for
// command `join`: command join missing required key paths. A body that is no object gets this same
// text, since it has no keys to find.
std::string missing(const char* command, const char* key) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

// Builds the error for a key that is present but holds an unusable value; the cause is the part
// after the colon.
std::string wrong(const char* command, const char* key, const std::string& cause) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + cause;
}

TEST_P(Builtins, AnswerEveryBody) {
  const auto& c = GetParam();
  // The window is handed over as a function, so the plug-ins ask for it when they need it instead
  // of holding a pointer from the start.
  auto plugins = shell::make_builtin_plugins(context_, [this] { return &window_; });
  shell::Plugin* target = nullptr;
  for (auto& p : plugins) {
    if (p->name() == c.plugin) target = p.get();
  }
  // Stops here when no built-in has the name, because the call below dereferences the pointer.
  ASSERT_NE(target, nullptr);
  // Every base folder resolves to /data, which makes the directory results fixed: appData joined
  // with a/../invoice.db becomes /data/invoice.db.
  shell::AppHandle app{std::make_shared<testing_support::FakePaths>("/data")};
  auto answer = testing_support::call_plugin(*target, c.command, json::parse(c.args), app);
  // The answer is printed on a mismatch, since the flag alone would not show which error came
  // back.
  EXPECT_EQ(answer.ok, c.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, c.value);
}

// Describes the list as a whole and appears when the value is no list or has the wrong length. A
// bad component is reported with its own wording, an integer from 0 to 255.
const std::string kColor = "an array of 3 or 4 integers from 0 to 255";

// The path rows show that joining also normalises: /a, b/../c and d give /a/b/../c/d, which
// reduces to /a/c/d. For colours, a missing value key is an error while an explicit null is
// accepted as a reset. The 1e300 row needs the range to be checked before any conversion to int,
// because converting a float that does not fit is undefined behaviour.
INSTANTIATE_TEST_SUITE_P(
    Cases, Builtins,
    testing::Values(
        BuiltinCase{"join_null", "path", "join", "null", false, missing("join", "paths")},
        BuiltinCase{"join_array", "path", "join", "[]", false, missing("join", "paths")},
        BuiltinCase{"join_text", "path", "join", R"("s")", false, missing("join", "paths")},
        BuiltinCase{"join_number", "path", "join", "5", false, missing("join", "paths")},
        BuiltinCase{"join_paths_not_a_list", "path", "join", R"({"paths": "a"})", false,
                    wrong("join", "paths", "invalid type: string \"a\", expected a sequence")},
        BuiltinCase{"join_part_not_text", "path", "join", R"({"paths": ["a", 5]})", false,
                    wrong("join", "paths", "invalid type: integer `5`, expected a string")},
        BuiltinCase{"join_parts", "path", "join", R"({"paths": ["/a", "b/../c", "d"]})", true, "/a/c/d"},
        BuiltinCase{"resolve_empty_object", "path", "resolve", "{}", false, missing("resolve", "path")},
        BuiltinCase{"resolve_empty_path", "path", "resolve", R"({"path": ""})", false, "Invalid argument"},
        BuiltinCase{"resolve_null", "path", "resolve", "null", false, missing("resolve", "path")},
        BuiltinCase{"resolve_absolute", "path", "resolve", R"({"path": "/x/./y/../z"})", true, "/x/z"},
        BuiltinCase{"basename_number", "path", "basename", R"({"path": 5})", false,
                    wrong("basename", "path", "invalid type: integer `5`, expected a string")},
        BuiltinCase{"extname", "path", "extname", R"({"path": "/a/b.pdf"})", true, "pdf"},
        BuiltinCase{"resolve_directory_null", "path", "resolve_directory", "null", false,
                    missing("resolve_directory", "directory")},
        BuiltinCase{"resolve_directory_path_number", "path", "resolve_directory",
                    R"({"directory": "appData", "path": 5})", false,
                    wrong("resolve_directory", "path", "invalid type: integer `5`, expected a string")},
        BuiltinCase{"resolve_directory_unknown", "path", "resolve_directory", R"({"directory": "desktop"})", false,
                    "Unknown base directory: desktop"},
        BuiltinCase{"resolve_directory_joined", "path", "resolve_directory",
                    R"({"directory": "appData", "path": "a/../invoice.db"})", true, "/data/invoice.db"},
        BuiltinCase{"color_null_body", "window", "set_background_color", "null", false,
                    missing("set_background_color", "value")},
        BuiltinCase{"color_array_body", "window", "set_background_color", "[]", false,
                    missing("set_background_color", "value")},
        BuiltinCase{"color_text_body", "window", "set_background_color", R"("s")", false,
                    missing("set_background_color", "value")},
        BuiltinCase{"color_number_body", "window", "set_background_color", "5", false,
                    missing("set_background_color", "value")},
        BuiltinCase{"color_huge_float", "window", "set_background_color", R"({"value": [1e300, 0, 0, 255]})", false,
                    wrong("set_background_color", "value",
                          "invalid type: floating point `1e300`, expected an integer from 0 to 255")},
        BuiltinCase{"color_above_255", "window", "set_background_color", R"({"value": [256, 0, 0, 255]})", false,
                    wrong("set_background_color", "value", "invalid type: integer `256`, expected an integer from 0 to 255")},
        BuiltinCase{"color_negative", "window", "set_background_color", R"({"value": [0, -1, 0]})", false,
                    wrong("set_background_color", "value", "invalid type: integer `-1`, expected an integer from 0 to 255")},
        BuiltinCase{"color_too_short", "window", "set_background_color", R"({"value": [0, 0]})", false,
                    wrong("set_background_color", "value", "invalid length 2, expected " + kColor)},
        BuiltinCase{"color_not_a_list", "window", "set_background_color", R"({"value": "red"})", false,
                    wrong("set_background_color", "value", "invalid type: string \"red\", expected " + kColor)},
        BuiltinCase{"color_rgba", "window", "set_background_color", R"({"value": [30, 30, 30, 255]})", true, nullptr},
        BuiltinCase{"color_reset", "window", "set_background_color", R"({"value": null})", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuiltinWindow, TheColourGivenIsTheColourSet) {
  shell::ApplicationContext context;
  RecordingWindow window;
  auto plugins = shell::make_builtin_plugins(context, [&] { return &window; });
  // Picks the window plug-in by position; the assertion that follows catches a change in the order
  // of the built-ins.
  shell::Plugin& w = *plugins[2];
  ASSERT_EQ(w.name(), "window");
  // Four calls but three expected colours: the last holds a component out of range and must be
  // refused before the window is touched.
  for (const char* args : {R"({"value": [1, 2, 3, 4]})", R"({"value": [5, 6, 7]})", R"({"value": null})",
                           R"({"value": [1e300, 0, 0]})"}) {
    // The answers are ignored on purpose, as the outcome is read from the recorded colours.
    testing_support::call_plugin(w, "set_background_color", json::parse(args));
  }
  // Three components get an alpha of 255, so 5, 6, 7 arrives as 5, 6, 7, 255, and null arrives as
  // opaque black.
  EXPECT_EQ(window.colors, (std::vector<std::vector<int>>{{1, 2, 3, 4}, {5, 6, 7, 255}, {0, 0, 0, 255}}));
}

}  // namespace
