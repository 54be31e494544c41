// The fs scope of the main window as a table of requested paths.
#include "plugins/support/path_scope.h"

#include <gtest/gtest.h>

#include "support/fake_paths.h"

namespace {

using plugins::normalize_path;
using plugins::path_allowed;
using shell::json;

// The "fs" plug-in scope as the program carries it.
shell::ScopeRules main_window_fs_scope() {
  shell::ScopeRules r;
  for (const char* p : {"$HOME", "$HOME/**", "$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**", "$TEMP", "$TEMP/**"}) {
    r.allow.push_back(json{{"path", p}});
  }
  return r;
}

plugins::ScopeBases bases() {
  testing_support::FakePaths paths("/home/ana", "/home/ana/.local/share/com.pembrix.invoice", "/tmp");
  return plugins::resolve_scope_bases(&paths);
}

// `path` is a std::string so that the NulByte row can hold a NUL.
struct ScopeCase {
  const char* name;
  std::string path;
  bool allowed;
};

class FsScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(FsScope, MatchesLexically) {
  const auto& c = GetParam();
  auto normalized = normalize_path(c.path);
  // Normalising comes first because the rules are matched against the text of the path. Raw,
  // "/home/ana/../../etc/passwd" begins like something below $HOME; normalised, it is
  // "/etc/passwd" and no rule fits. A path that can't be normalised gives no value and counts as
  // refused.
  bool allowed = normalized && path_allowed(*normalized, {main_window_fs_scope()}, bases());
  EXPECT_EQ(allowed, c.allowed) << c.path;
}

// ".." at the root stays there, so "/../../home/ana/x" becomes "/home/ana/x" and is allowed.
// "/home/anathema" and "/tmpfoo" share leading characters with an allowed directory but are
// different names. Variables are expanded in the rules, not in requests, so "$HOME/x" is just a
// relative path. The NulByte length is 11 + 1 + 20 = 32.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, FsScope,
    ::testing::Values(ScopeCase{"HomeItself", "/home/ana", true},
                      ScopeCase{"HomeTrailingSlash", "/home/ana/", true},
                      ScopeCase{"BelowHome", "/home/ana/Dropbox", true},
                      ScopeCase{"DeepBelowHome", "/home/ana/a/b/c/d/e/f/PembrixInvoice/invoice.db", true},
                      ScopeCase{"EscapeFromHome", "/home/ana/../../etc/passwd", false},
                      ScopeCase{"EscapeAndReturn", "/home/ana/../ana/Dropbox", true},
                      ScopeCase{"DotSegments", "/home/ana/./Dropbox/../OneDrive", true},
                      ScopeCase{"UpToHomeItself", "/home/ana/Dropbox/..", true},
                      ScopeCase{"SiblingWithSamePrefix", "/home/anathema/secret", false},
                      ScopeCase{"ParentOfHome", "/home", false},
                      ScopeCase{"Root", "/", false},
                      ScopeCase{"AboveRoot", "/../../home/ana/x", true},
                      ScopeCase{"DoubleSlashes", "//home//ana///x", true},
                      ScopeCase{"Relative", "home/ana/x", false},
                      ScopeCase{"RelativeDots", "../ana/x", false},
                      ScopeCase{"Empty", "", false},
                      ScopeCase{"NulByte", std::string("/home/ana/x\0/../../../etc/passwd", 32), false},
                      ScopeCase{"OtherSystemFile", "/etc/passwd", false},
                      ScopeCase{"AppDataWal", "/home/ana/.local/share/com.pembrix.invoice/invoice.db-wal", true},
                      ScopeCase{"TempItself", "/tmp", true},
                      ScopeCase{"BelowTemp", "/tmp/x/y", true},
                      ScopeCase{"TempPrefixSibling", "/tmpfoo", false},
                      ScopeCase{"UnexpandedVariable", "$HOME/x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsScope, NormalisesLexically) {
  // "." is dropped, "b" is cancelled by the ".." after it, and the trailing slash goes.
  EXPECT_EQ(normalize_path("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(normalize_path("/.."), "/");
  EXPECT_EQ(normalize_path("a/b"), std::nullopt);
}

TEST(FsScope, SubtreePatternExcludesTheDirectoryItself) {
  plugins::ScopeBases b = bases();
  EXPECT_FALSE(plugins::path_pattern_matches("$HOME/**", "/home/ana", b));
  EXPECT_TRUE(plugins::path_pattern_matches("$HOME/**", "/home/ana/x", b));
  EXPECT_TRUE(plugins::path_pattern_matches("$HOME", "/home/ana", b));
  EXPECT_FALSE(plugins::path_pattern_matches("$HOME", "/home/ana/x", b));
}

TEST(FsScope, DenyWinsOverAllow) {
  shell::ScopeRules rules = main_window_fs_scope();
  rules.deny.push_back(json{{"path", "$HOME/.ssh/**"}});
  EXPECT_FALSE(path_allowed("/home/ana/.ssh/id_ed25519", {rules}, bases()));
  EXPECT_TRUE(path_allowed("/home/ana/.sshx", {rules}, bases()));
}

// With no rule sets at all the answer is a refusal: access has to be granted.
TEST(FsScope, NoRulesNoAccess) { EXPECT_FALSE(path_allowed("/home/ana/x", {}, bases())); }

TEST(FsScope, UnknownOrUnresolvedVariablesMatchNothing) {
  shell::ScopeRules rules;
  rules.allow = {json{{"path", "$NOPE/**"}}, json{{"path", "$DOCUMENT/**"}}, json{{"url", "https://*"}}};
  EXPECT_FALSE(path_allowed("/home/ana/x", {rules}, bases()));
}

}  // namespace
