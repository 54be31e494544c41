/*
 * Sends commands through the dispatcher and compares the single answer each one leaves behind. A
 * plug-in command is first checked against the grants, then handed to the plug-in registered under
 * its name; an application command skips the grants and goes to the handler function. The
 * responder in each request writes into a local Answer, which must therefore outlive the dispatch.
 * The remaining tests call the grant check and the label matching directly.
 */
#include "shell/dispatcher.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace {

using json = shell::json;

// The answered flag separates a refusal from no answer at all, as both would leave ok false.
struct Answer {
  bool ok = false;
  json value;
  bool answered = false;
};

shell::IpcRequest request(const std::string& command, Answer& answer, std::string window = "main") {
  // The callback overwrites the whole Answer, so a second reply that got through would replace the
  // first and show in the comparison.
  return shell::IpcRequest{command, json::object(), window, window, {},
                           shell::Responder([&answer](bool ok, json v) { answer = {ok, std::move(v), true}; })};
}

class EchoPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "sql"; }
  // Replies with the command name it was given, which shows that the plugin:sql| prefix is gone by
  // then.
  void handle(shell::PluginCall call) override { call.responder.resolve(call.command); }
};

shell::AccessControl acl() {
  // The select grant is listed twice to show that a repeated entry does no harm. The scope number
  // 1 on open_path points to the entry of that key in command_scopes, while plugin_scopes is keyed
  // by plug-in name.
  auto parsed = shell::parse_access_control(json::parse(R"({
    "grants": {
      "plugin:sql|select": [{"origin": "local", "windows": ["main"], "webviews": []},
                            {"origin": "local", "windows": ["main"], "webviews": []}],
      "plugin:barcode-scanner|scan": [{"origin": "local", "windows": ["main"], "webviews": []}],
      "plugin:opener|open_path": [{"origin": "local", "windows": ["main"], "webviews": [], "scope": 1}]
    },
    "command_scopes": {"1": {"allow": [{"path": "$APPDATA/**"}], "deny": []}},
    "plugin_scopes": {"opener": {"allow": [{"url": "https://*"}], "deny": []}}
  })"));
  return *parsed;
}

struct DispatchCase {
  const char* name;
  const char* command;
  const char* window;
  bool ok;
  const char* value;
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, AnswersAsTheGrantsAndHandlerSay) {
  const auto& c = GetParam();
  auto access = acl();
  shell::Dispatcher d(&access, [](shell::IpcRequest& r) {
    // Returning false tells the dispatcher that the command is unknown, which becomes the not
    // found error.
    if (r.command != "sync_status") return false;
    r.responder.resolve("handled");
    return true;
  });
  d.add_plugin(std::make_shared<EchoPlugin>());
  Answer a;
  d.dispatch(request(c.command, a, c.window), true);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.ok, c.ok);
  EXPECT_EQ(a.value, json(c.value));
}

// The plugin:window|close row has neither a grant nor a plug-in and gets the ACL text, so the
// grants are consulted first. The barcode-scanner row has a grant and fails only at the plug-in
// lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    testing::Values(
        DispatchCase{"granted", "plugin:sql|select", "main", true, "select"},
        DispatchCase{"other window", "plugin:sql|select", "other", false, "Command plugin:sql|select not allowed by ACL"},
        DispatchCase{"not in table", "plugin:window|close", "main", false, "Command plugin:window|close not allowed by ACL"},
        DispatchCase{"unregistered plugin", "plugin:barcode-scanner|scan", "main", false, "plugin barcode-scanner not found"},
        DispatchCase{"app command unchecked", "sync_status", "main", true, "handled"},
        DispatchCase{"unknown app command", "Lock_vault", "main", false, "Command Lock_vault not found"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may hold only letters, digits and underscores, so other window becomes
      // other_window. The cast is needed because isalnum is undefined for negative char values.
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

class ThrowingPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "sql"; }
  void handle(shell::PluginCall call) override {
    // Answers and then still throws, so the error made from the exception arrives second and must
    // be dropped.
    if (call.command == "execute") call.responder.resolve("answered first");
    throw std::runtime_error("boom");
  }
};

// An exception that escapes a plug-in or the application's handler is that
// command's error, and an answer given before it stands.
TEST(Dispatch, AnExceptionThatEscapesACommandIsItsError) {
  auto access = shell::parse_access_control(json::parse(R"({"grants": {
      "plugin:sql|select": [{"origin": "local", "windows": ["main"], "webviews": []}],
      "plugin:sql|execute": [{"origin": "local", "windows": ["main"], "webviews": []}]}})"));
  ASSERT_TRUE(access.ok());
  // The return type is spelled out because a body that only throws would be deduced as void.
  shell::Dispatcher d(&*access, [](shell::IpcRequest& r) -> bool {
    // An int carries no message, so the expected error ends after the word failed.
    if (r.command == "throws_int") throw 5;
    throw std::out_of_range("no such key");
  });
  d.add_plugin(std::make_shared<ThrowingPlugin>());
  const std::pair<const char*, json> cases[] = {
      {"plugin:sql|select", json("Command plugin:sql|select failed: boom")},
      {"plugin:sql|execute", json("answered first")},
      {"sync_status", json("Command sync_status failed: no such key")},
      {"throws_int", json("Command throws_int failed")},
  };
  for (const auto& [command, value] : cases) {
    Answer a;
    d.dispatch(request(command, a), true);
    ASSERT_TRUE(a.answered) << command;
    // Only the command that answered before throwing counts as a success.
    EXPECT_EQ(a.ok, value == json("answered first")) << command;
    EXPECT_EQ(a.value, value) << command;
  }
}

TEST(Capabilities, ScopesTravelWithTheGrant) {
  auto access = acl();
  auto call = shell::check_plugin_command(access, "plugin:opener|open_path", "main", "main", true);
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->plugin, "opener");
  EXPECT_EQ(call->command, "open_path");
  ASSERT_EQ(call->scopes.command.size(), 1u);
  EXPECT_EQ(call->scopes.command[0].allow[0], json({{"path", "$APPDATA/**"}}));
  ASSERT_TRUE(call->scopes.plugin.has_value());
  // The grants name the local origin only, so the same window and command are refused once the
  // last argument is false.
  EXPECT_FALSE(shell::check_plugin_command(access, "plugin:sql|select", "main", "main", false).ok());
}

TEST(Capabilities, GlobMatchesLabels) {
  EXPECT_TRUE(shell::glob_match("main", "main"));
  EXPECT_FALSE(shell::glob_match("main", "main2"));
  EXPECT_TRUE(shell::glob_match("m*", "main"));
  EXPECT_TRUE(shell::glob_match("ma?n", "main"));
  // An empty pattern is no wildcard.
  EXPECT_FALSE(shell::glob_match("", "main"));
}

}  // namespace
