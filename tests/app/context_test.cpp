// The packaged configuration: window, policy and grants as the program carries them.
#include <gtest/gtest.h>

#include "app/context.h"

namespace {

TEST(Context, MainWindowAndProduct) {
  auto ctx = app::build_context_without_assets();
  // Stops the test unless there is exactly one window, since the next line takes element 0.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Pembrix");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.raw.size(), 57u);
  EXPECT_EQ(ctx.product_info.version.text(), "0.1.7");
  EXPECT_EQ(ctx.product_info.description, "A standalone invoice application with native OS authentication");
  EXPECT_EQ(ctx.config.identifier, "com.pembrix.invoice");
  // Compared as serialized text, so a change in member order or spacing fails here as well as a
  // changed value.
  EXPECT_EQ(ctx.config.plugin_settings.dump(), R"({"sql":{"preload":["sqlite:invoice.db"]}})");
  EXPECT_EQ(ctx.window_icon.rgba.size(), 4096u);
}

// Comparing whole vectors checks number and order together: a directive added, dropped or moved
// fails the test even if the others are unchanged.
TEST(Context, PolicyHasTenDirectivesInOrder) {
  auto ctx = app::build_context_without_assets();
  std::vector<std::string> names;
  for (const auto& d : ctx.config.csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "worker-src", "style-src", "img-src",
                                             "font-src", "connect-src", "frame-src", "object-src", "base-uri"}));
}

// The table maps a command key to a list of grants, so two totals are kept. A second grant for a
// command already listed raises only `total`, while a new command raises both; now 221 grants are
// spread over 163 keys. Whoever changes the grants must update these numbers too.
TEST(Context, GrantTableCountsAndScopes) {
  auto ctx = app::build_context_without_assets();
  const auto& grants = ctx.access.grants;
  size_t total = 0;
  for (const auto& [key, list] : grants) total += list.size();
  EXPECT_EQ(grants.size(), 163u);
  EXPECT_EQ(total, 221u);
  EXPECT_TRUE(ctx.access.deny.empty());
  EXPECT_EQ(grants.at("plugin:window|set_background_color").size(), 1u);
  EXPECT_EQ(grants.at("plugin:window|title").size(), 2u);
  EXPECT_EQ(grants.at("plugin:fs|mkdir").size(), 4u);
  EXPECT_EQ(grants.at("plugin:opener|open_path")[0].scope, 1u);
  EXPECT_EQ(ctx.access.plugin_scopes.at("fs").allow.size(), 8u);
  // The deny list was expected to be empty above, so these two refusals cannot come from a deny
  // entry. They show that a command is refused without having to be denied by name.
  for (const char* refused : {"plugin:window|close", "plugin:window|set_title"}) {
    auto r = shell::check_plugin_command(ctx.access, refused, "main", "main", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Command ") + refused + " not allowed by ACL");
  }
}

}  // namespace
