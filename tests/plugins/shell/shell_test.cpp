// The shell plug-in opens only web, mail and phone addresses and offers no
// other command; a recording launcher stands in for the real one.
#include "plugins/shell/shell_plugin.h"

#include <gtest/gtest.h>

namespace {

using shell::json;

// Each test hands the plug-in a launcher that only records argument lists, sends one command
// through call, and compares the answer as well as the recorded launches. The launcher captures
// this, so a Recorder must outlive its plug-in and stay where it is; the tests declare it first
// for that reason.
struct Recorder {
  std::vector<std::vector<std::string>> launched;
  plugins::Launcher launcher() {
    return [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return util::Status{};
    };
  }
};

// The responder writes to a local by reference, so the plug-in has to answer before handle
// returns. Failures are wrapped as an object with an error key, which keeps them apart from a
// success whose value is null.
json call(shell::Plugin& plugin, const std::string& command, json args) {
  json answer;
  shell::Responder responder([&](bool ok, json value) { answer = ok ? value : json{{"error", value}}; });
  plugin.handle(shell::PluginCall{command, std::move(args), {}, {}, responder});
  return answer;
}

struct OpenCase {
  const char* name;
  json args;
  json answer;
  bool launched;
};

class ShellOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ShellOpen, OpensOnlyAddresses) {
  const auto& c = GetParam();
  Recorder rec;
  auto plugin = plugins::make_shell_plugin(rec.launcher());
  EXPECT_EQ(plugin->name(), "shell");
  EXPECT_EQ(call(*plugin, "open", c.args), c.answer);
  // The count is asserted, not just expected, because the next check reads element 0.
  ASSERT_EQ(rec.launched.size(), c.launched ? 1u : 0u);
  if (c.launched) {
    EXPECT_EQ(rec.launched[0], (std::vector<std::string>{"xdg-open", c.args["path"]}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ShellOpen,
    ::testing::Values(
        OpenCase{"Https", {{"path", "https://example.com/a b"}}, nullptr, true},
        OpenCase{"Mailto", {{"path", "mailto:a@example.com"}}, nullptr, true},
        OpenCase{"Tel", {{"path", "tel:110"}}, nullptr, true},
        OpenCase{"Http", {{"path", "http://example.com"}}, nullptr, true},
        OpenCase{"Program", {{"path", "/bin/sh"}}, {{"error", "Not allowed to open /bin/sh"}}, false},
        OpenCase{"FileUrl", {{"path", "file:///etc/passwd"}}, {{"error", "Not allowed to open file:///etc/passwd"}}, false},
        OpenCase{"WithProgram", {{"path", "https://example.com"}, {"with", "firefox"}},
                 {{"error", "opening with a chosen program is not supported"}}, false},
        OpenCase{"NoPath", json::object(),
                 {{"error", "invalid args `path` for command `open`: command open missing required key path"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shell, OffersNoOtherCommand) {
  Recorder rec;
  auto plugin = plugins::make_shell_plugin(rec.launcher());
  EXPECT_EQ(call(*plugin, "execute", {{"program", "sh"}, {"args", {"-c", "id"}}}),
            json({{"error", "shell: execute is not supported"}}));
  // A refused command must also leave the recorder empty, since an error answer alone would not
  // show that no process was asked for.
  EXPECT_EQ(call(*plugin, "spawn", {{"program", "sh"}}), json({{"error", "shell: spawn is not supported"}}));
  EXPECT_TRUE(rec.launched.empty());
}

}  // namespace
