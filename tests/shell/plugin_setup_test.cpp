// Setting up the plug-ins: each sees its own entry of the configuration's
// plug-in settings, in the order of registration, and the first failure ends
// the set-up with the plug-in's name before its text.
#include "shell/plugin_setup.h"

#include <gtest/gtest.h>

namespace {

using json = shell::json;

// Holds its own copy of the settings, so they can be checked after set-up has returned.
struct Seen {
  std::string name;
  json settings;
};

// Notes each set-up call in a list owned by the test, which stays readable after the plug-in has
// been moved away or destroyed. A non-empty failure text makes set-up fail with it.
class RecordingPlugin final : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<Seen>& seen, std::string failure = {})
      : name_(std::move(name)), seen_(seen), failure_(std::move(failure)) {}
  std::string name() const override { return name_; }
  util::Status setup(const shell::PluginSetup& s) override {
    // Recorded before the failure check, so a plug-in that fails still appears in the list.
    seen_.push_back({name_, s.settings});
    if (!failure_.empty()) return util::err(failure_);
    return {};
  }
  void handle(shell::PluginCall call) override { call.responder.resolve(nullptr); }

 private:
  std::string name_;
  std::vector<Seen>& seen_;
  std::string failure_;
};

class PluginSetup : public testing::Test {
 protected:
  util::Status set_up(std::vector<std::unique_ptr<shell::Plugin>> plugins) {
    return shell::set_up_plugins(dispatcher_, context_, shell::AppHandle{}, [] { return nullptr; },
                                 std::move(plugins));
  }
  shell::ApplicationContext context_;
  // Takes the address of a member of the context, so the context has to be declared first and
  // destroyed last.
  shell::Dispatcher dispatcher_{&context_.access, [](shell::IpcRequest&) { return false; }};
  std::vector<Seen> seen_;
};

TEST_F(PluginSetup, EachPluginGetsItsOwnSettingsInOrder) {
  // Must be in place before set-up runs. There is no entry for store, which therefore receives
  // null, and the entry for other matches no plug-in here.
  context_.config.plugin_settings = nlohmann::json::parse(R"({"sql": {"preload": ["sqlite:invoice.db"]}, "other": 1})");
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<RecordingPlugin>("sql", seen_));
  plugins.push_back(std::make_unique<RecordingPlugin>("store", seen_));
  ASSERT_TRUE(set_up(std::move(plugins)));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].name, "sql");
  EXPECT_EQ(seen_[0].settings, json::parse(R"({"preload": ["sqlite:invoice.db"]})"));
  EXPECT_EQ(seen_[1].name, "store");
  EXPECT_TRUE(seen_[1].settings.is_null());
  // The last three names were not passed in: set-up registers the built-in plug-ins as well.
  for (const char* name : {"sql", "store", "app", "path", "window"}) {
    EXPECT_NE(dispatcher_.plugin(name), nullptr) << name;
  }
}

TEST_F(PluginSetup, TheFirstFailureEndsTheSetUpWithThePluginsName) {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<RecordingPlugin>("sql", seen_, "cannot open the database"));
  plugins.push_back(std::make_unique<RecordingPlugin>("store", seen_));
  auto s = set_up(std::move(plugins));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "sql: cannot open the database");
  // Only sql was reached; store comes after the failure and is never set up.
  ASSERT_EQ(seen_.size(), 1u);
  // A plug-in whose set-up failed is not left registered, so no command can reach it.
  EXPECT_EQ(dispatcher_.plugin("sql"), nullptr);
  EXPECT_EQ(dispatcher_.plugin("store"), nullptr);
}

}  // namespace
