// The opener hands only web, mail and phone addresses within its scope, and
// files within open_path's scope, to the desktop; a recording launcher
// stands in for the real one, so nothing is launched.
#include "plugins/opener/opener_plugin.h"

#include <gtest/gtest.h>

#include "support/fake_paths.h"

namespace {

using shell::json;

// Keeps each argument list it is asked to launch and returns `result`, which a test can set to an
// error to play a failed start.
struct Recorder {
  std::vector<std::vector<std::string>> launched;
  util::Status result;
  plugins::Launcher launcher() {
    // Captures `this`, so the recorder must stay in place for as long as the plug-in may launch
    // something. `result` is read at each launch, not when the launcher is made.
    return [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return result;
    };
  }
};

// The "opener" plug-in scope and scope id 1 as the program carries them.
shell::CallScopes opener_scopes(bool with_path_scope) {
  shell::CallScopes scopes;
  shell::ScopeRules urls;
  for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allow.push_back(json{{"url", p}});
  scopes.plugin = urls;
  // The path rules go into the command scope, apart from the address rules in the plug-in scope,
  // so a test can leave them out and keep the addresses.
  if (with_path_scope) {
    shell::ScopeRules one;
    one.allow = {json{{"path", "$APPDATA/**"}}, json{{"path", "$TEMP/**"}}};
    scopes.command.push_back(one);
  }
  return scopes;
}

// Runs one call; the answer as the result or {"error": text}.
json call(shell::Plugin& plugin, const std::string& command, json args, const shell::CallScopes& scopes) {
  // Filled in by the callback through a reference, so this helper relies on the plug-in answering
  // before handle() returns.
  json answer;
  shell::AppHandle app;
  app.paths = std::make_shared<testing_support::FakePaths>("/home/ana", "/home/ana/.local/share/com.pembrix.invoice", "/tmp");
  shell::Responder responder([&](bool ok, json value) { answer = ok ? value : json{{"error", value}}; });
  plugin.handle(shell::PluginCall{command, std::move(args), scopes, app, responder});
  return answer;
}

// `name` becomes the test's name; `opened` tells whether the address must reach the launcher or be
// refused.
struct UrlCase {
  const char* name;
  std::string url;
  bool opened;
};

class OpenUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrl, OpensOnlyTheFourKinds) {
  const auto& c = GetParam();
  Recorder rec;
  auto plugin = plugins::make_opener_plugin(rec.launcher());
  json answer = call(*plugin, "open_url", {{"url", c.url}}, opener_scopes(false));
  if (c.opened) {
    EXPECT_EQ(answer, json(nullptr));
    ASSERT_EQ(rec.launched.size(), 1u);
    // The address must arrive unchanged as a single argument. In the Https row, "&" and "$(id)"
    // are therefore plain text in the argument list and not something split or expanded on the
    // way.
    EXPECT_EQ(rec.launched[0], (std::vector<std::string>{"xdg-open", c.url}));
  } else {
    EXPECT_EQ(answer, json({{"error", "Not allowed to open url " + c.url}}));
    EXPECT_TRUE(rec.launched.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenUrl,
    ::testing::Values(UrlCase{"Https", "https://pembrix.example/help?a=1&b=$(id)", true},
                      UrlCase{"Http", "http://localhost:8080/", true},
                      UrlCase{"Mailto", "mailto:billing@example.com?subject=Invoice%20RE-1", true},
                      UrlCase{"Tel", "tel:+49301234567", true},
                      UrlCase{"File", "file:///etc/passwd", false},
                      UrlCase{"Javascript", "javascript:alert(1)", false},
                      UrlCase{"Smb", "smb://server/share", false},
                      UrlCase{"PlainPath", "/usr/bin/xterm", false},
                      UrlCase{"Option", "--help", false},
                      UrlCase{"UpperCaseScheme", "HTTPS://example.com", false},
                      UrlCase{"SchemeOnly", "mailto:", false},
                      UrlCase{"ControlCharacter", "https://example.com/\n--version", false},
                      UrlCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same address is opened when the scope is given, so the refusal here comes from the empty
// scopes alone.
TEST(Opener, RefusesUrlsWithoutScope) {
  Recorder rec;
  auto plugin = plugins::make_opener_plugin(rec.launcher());
  shell::CallScopes none;
  EXPECT_EQ(call(*plugin, "open_url", {{"url", "https://example.com"}}, none),
            json({{"error", "Not allowed to open url https://example.com"}}));
  EXPECT_TRUE(rec.launched.empty());
}

// The address itself is within the scope, so only `with` can cause the refusal. It is reported as
// an error rather than ignored, which would open the address in a program the caller did not ask
// for.
TEST(Opener, RefusesAChosenProgram) {
  Recorder rec;
  auto plugin = plugins::make_opener_plugin(rec.launcher());
  EXPECT_EQ(call(*plugin, "open_url", {{"url", "https://example.com"}, {"with", "/bin/sh"}}, opener_scopes(false)),
            json({{"error", "opening with a chosen program is not supported"}}));
  EXPECT_TRUE(rec.launched.empty());
}

TEST(Opener, OpensPathsOnlyWithinTheCommandScope) {
  Recorder rec;
  auto plugin = plugins::make_opener_plugin(rec.launcher());
  // The launcher must get the resolved path: "exports/.." cancels out, leaving Invoice_RE-1.pdf
  // directly in the app data directory.
  const std::string pdf = "/home/ana/.local/share/com.pembrix.invoice/exports/../Invoice_RE-1.pdf";
  EXPECT_EQ(call(*plugin, "open_path", {{"path", pdf}}, opener_scopes(true)), json(nullptr));
  ASSERT_EQ(rec.launched.size(), 1u);
  EXPECT_EQ(rec.launched[0],
            (std::vector<std::string>{"xdg-open", "/home/ana/.local/share/com.pembrix.invoice/Invoice_RE-1.pdf"}));
  // The second path starts with the allowed /tmp but resolves to /etc/passwd, and the relative one
  // has no fixed place to compare with the scope.
  for (const std::string refused : {"/home/ana/Documents/x.pdf", "/tmp/../etc/passwd", "relative.pdf"}) {
    EXPECT_EQ(call(*plugin, "open_path", {{"path", refused}}, opener_scopes(true)),
              json({{"error", "Not allowed to open path " + refused}}));
  }
  EXPECT_EQ(call(*plugin, "open_path", {{"path", "/tmp/x.pdf"}}, opener_scopes(false)),
            json({{"error", "Not allowed to open path /tmp/x.pdf"}}));
  // Still the one launch from the first call, so none of the refusals reached the launcher.
  EXPECT_EQ(rec.launched.size(), 1u);
}

TEST(Opener, ReportsLaunchFailuresAndUnsupportedCommands) {
  Recorder rec;
  // The launcher's error must reach the caller word for word, without a prefix from the plug-in.
  rec.result = util::err("failed to start xdg-open: No such file or directory (os error 2)");
  auto plugin = plugins::make_opener_plugin(rec.launcher());
  EXPECT_EQ(call(*plugin, "open_url", {{"url", "https://example.com"}}, opener_scopes(false)),
            json({{"error", "failed to start xdg-open: No such file or directory (os error 2)"}}));
  EXPECT_EQ(call(*plugin, "reveal_item_in_dir", {{"path", "/tmp/x"}}, opener_scopes(true)),
            json({{"error", "opener: reveal_item_in_dir is not supported"}}));
  EXPECT_EQ(call(*plugin, "open_url", json::object(), opener_scopes(false)),
            json({{"error", "invalid args `url` for command `open_url`: command open_url missing required key url"}}));
}

// The pattern must cover the text from start to end: the leading "x" in one case and the missing
// final "c" in another make it fail. A star also crosses "/", as in "a/b", and "?" stands for one
// character, here the "e" in "tel:1".
TEST(Glob, MatchesWholeTexts) {
  EXPECT_TRUE(plugins::glob_matches("https://*", "https://a/b"));
  EXPECT_FALSE(plugins::glob_matches("https://*", "xhttps://a"));
  EXPECT_TRUE(plugins::glob_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(plugins::glob_matches("a*b*c", "aXXbYY"));
  EXPECT_TRUE(plugins::glob_matches("t?l:*", "tel:1"));
}

TEST(LaunchDetached, StartsAProgramAndReportsAMissingOne) {
  // `true` exits at once; nothing is opened on the desktop.
  EXPECT_TRUE(plugins::launch_detached({"true"}).ok());
  // Uses the real launcher with a path that does not exist. The failure to start must come back as
  // the returned status, although the launched program runs on its own.
  util::Status missing = plugins::launch_detached({"/nonexistent/pembrix-opener"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed to start /nonexistent/pembrix-opener: No such file or directory (os error 2)");
}

}  // namespace
