// The fs plug-in's commands on a temporary home directory with the main
// window's scope: what passes, what is refused, and what each answers.
#include "plugins/fs/fs_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/temp_dir.h"
#include "support/fake_paths.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/support/chosen_files.h"

namespace {

using shell::json;
using testing_support::read_bytes;
using testing_support::write_bytes;
namespace fs = std::filesystem;

// Builds a small tree in which `home` is in scope and its sibling `outside` is not. Commands run
// directly through run_fs_command, without the plug-in object, except in the last test.
class FsCommands : public ::testing::Test {
 protected:
  FsCommands() {
    home = root / "home";
    outside = root / "outside";
    // The app data directory lies inside `home`, so this one call creates both.
    fs::create_directories(home + "/.local/share/com.pembrix.invoice");
    fs::create_directories(outside);
    app.paths = std::make_shared<testing_support::FakePaths>(home, home + "/.local/share/com.pembrix.invoice",
                                                             root / "tmp");
    shell::ScopeRules rules;
    // Each variable is listed twice, once for the directory itself and once for what lies below
    // it. They are expanded through the path resolver set above, so $HOME means this test's
    // `home`.
    for (const char* p : {"$HOME", "$HOME/**", "$APPDATA", "$APPDATA/**", "$TEMP", "$TEMP/**"}) {
      rules.allow.push_back(json{{"path", p}});
    }
    scopes.plugin = rules;
  }

  util::Result<json> run(const std::string& command, const json& args) {
    return plugins::run_fs_command(command, args, scopes, app);
  }
  // The answer as one comparable value: the result, or {"error": text}.
  json answer(const std::string& command, const json& args) {
    auto r = run(command, args);
    return r.ok() ? *r : json{{"error", r.error()}};
  }

  // Declared first, so it is destroyed last and the tree outlives the other members.
  testing_support::TempDir root;
  std::string home, outside;
  shell::AppHandle app;
  shell::CallScopes scopes;
};

// Every refusal must name the path as the caller wrote it, not a resolved form.
TEST_F(FsCommands, RefusesPathsOutsideTheScope) {
  write_bytes(outside + "/secret", "s");
  // Begins with the text of `home` but resolves to outside/secret, so a comparison of prefixes
  // alone would let it through.
  const std::string escape = home + "/../outside/secret";
  for (const char* command : {"exists", "read_dir", "read_file", "read_text_file", "remove", "mkdir", "stat"}) {
    EXPECT_EQ(answer(command, {{"path", escape}}), json({{"error", "forbidden path: " + escape}})) << command;
    EXPECT_EQ(answer(command, {{"path", "relative/x"}}), json({{"error", "forbidden path: relative/x"}})) << command;
  }
  EXPECT_EQ(answer("write_text_file", {{"path", escape}, {"data", "x"}}), json({{"error", "forbidden path: " + escape}}));
  // The loop tried `remove` and the line above tried a write, so the unchanged content shows that
  // a refusal comes before any effect on disk.
  EXPECT_EQ(read_bytes(outside + "/secret"), "s");
  // Commands with two paths must check both: here only the target is out of scope, in the rename
  // below only the source, and the error names the offending one.
  EXPECT_EQ(answer("copy_file", {{"fromPath", home}, {"toPath", outside + "/x"}}),
            json({{"error", "forbidden path: " + outside + "/x"}}));
  EXPECT_EQ(answer("rename", {{"oldPath", outside + "/secret"}, {"newPath", home + "/stolen"}}),
            json({{"error", "forbidden path: " + outside + "/secret"}}));
  EXPECT_TRUE(fs::exists(outside + "/secret"));
}

// A file the user named in a save dialog outside the scope (a USB stick, a
// second drive): the export writes it, and nothing else there passes.
TEST_F(FsCommands, WritesOnlyTheFileNamedInASaveDialogOutsideTheScope) {
  const std::string chosen = outside + "/Invoice_RE-1.pdf";
  // Refused before the file is remembered, which shows that the permission below comes from the
  // dialog alone. The bytes 37, 80, 68, 70 are "%PDF" in ASCII.
  EXPECT_EQ(answer("write_file", {{"path", chosen}, {"data", {37, 80, 68, 70}}}),
            json({{"error", "forbidden path: " + chosen}}));
  // Remembered with an extra "/./" but written without it, so both forms must be brought to the
  // same path before they are compared.
  plugins::remember_chosen_file(outside + "/./Invoice_RE-1.pdf");
  EXPECT_EQ(answer("write_file", {{"path", chosen}, {"data", {37, 80, 68, 70}}}), json(nullptr));
  EXPECT_EQ(read_bytes(chosen), "%PDF");
  // A second write passes as well: the permission is not used up by the first one, and it covers
  // both write commands.
  EXPECT_EQ(answer("write_text_file", {{"path", chosen}, {"data", "%PDF again"}}), json(nullptr));
  EXPECT_EQ(read_bytes(chosen), "%PDF again");
  // The permission is for writing only; reading, probing or removing the same file stays refused.
  for (const char* command : {"exists", "read_file", "remove", "stat"}) {
    EXPECT_EQ(answer(command, {{"path", chosen}}), json({{"error", "forbidden path: " + chosen}})) << command;
  }
  // A sibling, the parent directory, a path below the file and a longer name that starts with it:
  // the match must be on the exact path.
  for (const std::string& other : {outside + "/other.pdf", outside, chosen + "/x", chosen + ".bak"}) {
    EXPECT_EQ(answer("write_file", {{"path", other}, {"data", {1}}}), json({{"error", "forbidden path: " + other}}));
  }
  EXPECT_EQ(answer("rename", {{"oldPath", chosen}, {"newPath", home + "/taken.pdf"}}),
            json({{"error", "forbidden path: " + chosen}}));
  EXPECT_TRUE(fs::exists(chosen));
}

// Entries are created in the order b.txt, a-dir, c-link but expected sorted by name, so the result
// does not depend on the order the file system lists them in.
TEST_F(FsCommands, ProbesAndListsDirectories) {
  write_bytes(home + "/Dropbox/b.txt", "b");
  fs::create_directory(home + "/Dropbox/a-dir");
  // The link points to a regular file, yet the listing expects isFile false and isSymlink true: an
  // entry is described by what it is itself, not by its target.
  fs::create_symlink(home + "/Dropbox/b.txt", home + "/Dropbox/c-link");
  EXPECT_EQ(answer("exists", {{"path", home + "/Dropbox"}}), json(true));
  // A missing path within the scope is the answer false, not an error.
  EXPECT_EQ(answer("exists", {{"path", home + "/OneDrive"}}), json(false));
  EXPECT_EQ(answer("exists", {{"path", home}}), json(true));
  EXPECT_EQ(answer("read_dir", {{"path", home + "/Dropbox"}}), json::parse(R"([
    {"name": "a-dir", "isDirectory": true, "isFile": false, "isSymlink": false},
    {"name": "b.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "c-link", "isDirectory": false, "isFile": false, "isSymlink": true}])"));
  EXPECT_EQ(answer("read_dir", {{"path", home + "/missing"}}),
            json({{"error", "failed to read directory " + home + "/missing: No such file or directory (os error 2)"}}));
}

TEST_F(FsCommands, WritesAndReadsBytesAndText) {
  const std::string pdf = home + "/Invoice_RE-1.pdf";
  EXPECT_EQ(answer("write_file", {{"path", pdf}, {"data", {37, 80, 68, 70, 0, 255}}}), json(nullptr));
  // The length is given because the data contains a zero byte; without it the string would end
  // after "%PDF".
  EXPECT_EQ(read_bytes(pdf), std::string("%PDF\0\xff", 6));
  EXPECT_EQ(answer("read_file", {{"path", pdf}}), json({37, 80, 68, 70, 0, 255}));
  EXPECT_EQ(answer("write_text_file", {{"path", pdf}, {"data", "Grüße"}}), json(nullptr));
  EXPECT_EQ(answer("read_text_file", {{"path", pdf}}), json("Grüße"));
  // Without options a write replaces the content, with `append` it adds to the end: "Grüße"
  // becomes "Grüße+more".
  EXPECT_EQ(answer("write_text_file", {{"path", pdf}, {"data", "+more"}, {"options", {{"append", true}}}}), json(nullptr));
  EXPECT_EQ(read_bytes(pdf), "Grüße+more");
  // `createNew` insists on a new file and fails on an existing one; `create` set to false, below,
  // insists on an existing file and fails on a missing one.
  EXPECT_EQ(answer("write_text_file", {{"path", pdf}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            json({{"error", "failed to write file " + pdf + ": File exists (os error 17)"}}));
  EXPECT_EQ(answer("write_text_file", {{"path", home + "/new"}, {"data", "x"}, {"options", {{"create", false}}}}),
            json({{"error", "failed to write file " + home + "/new: No such file or directory (os error 2)"}}));
}

TEST_F(FsCommands, RejectsMalformedArguments) {
  EXPECT_EQ(answer("exists", json::object()),
            json({{"error", "invalid args `path` for command `exists`: command exists missing required key path"}}));
  EXPECT_EQ(answer("exists", {{"path", 5}}), json({{"error", "invalid args `path` for command `exists`: invalid type: integer `5`, expected a string"}}));
  // 256 is one more than a byte can hold. The whole array is refused, and the check at the end
  // shows that the file was not even created.
  EXPECT_EQ(answer("write_file", {{"path", home + "/f"}, {"data", {1, 256}}}),
            json({{"error", "invalid args `data` for command `write_file`: expected an array of bytes"}}));
  // Unlike the dialog plug-in, a wrong type in the options is an error here, so "yes" is not
  // quietly read as false before something is removed.
  EXPECT_EQ(answer("remove", {{"path", home + "/f"}, {"options", {{"recursive", "yes"}}}}),
            json({{"error", "invalid args `options` for command `remove`: recursive must be a boolean"}}));
  EXPECT_FALSE(fs::exists(home + "/f"));
}

// Without `recursive`, `mkdir` makes one level only and `remove` refuses a directory that still
// has entries. The error numbers in the expected texts are Linux's, such as 39 for a directory
// that is not empty.
TEST_F(FsCommands, CreatesAndRemovesDirectories) {
  const std::string deep = home + "/a/b/c";
  EXPECT_EQ(answer("mkdir", {{"path", deep}}),
            json({{"error", "failed to create directory " + deep + ": No such file or directory (os error 2)"}}));
  EXPECT_EQ(answer("mkdir", {{"path", deep}, {"options", {{"recursive", true}}}}), json(nullptr));
  write_bytes(deep + "/f", "x");
  EXPECT_EQ(answer("remove", {{"path", home + "/a"}}),
            json({{"error", "failed to remove " + home + "/a: Directory not empty (os error 39)"}}));
  EXPECT_EQ(answer("remove", {{"path", deep + "/f"}}), json(nullptr));
  EXPECT_EQ(answer("remove", {{"path", home + "/a"}, {"options", {{"recursive", true}}}}), json(nullptr));
  EXPECT_FALSE(fs::exists(home + "/a"));
  // Removing something already gone is an error, not a silent success.
  EXPECT_EQ(answer("remove", {{"path", home + "/a"}}),
            json({{"error", "failed to remove " + home + "/a: No such file or directory (os error 2)"}}));
}

TEST_F(FsCommands, CopiesRenamesAndStats) {
  write_bytes(home + "/src", "12345");
  EXPECT_EQ(answer("copy_file", {{"fromPath", home + "/src"}, {"toPath", home + "/dst"}}), json(nullptr));
  EXPECT_EQ(read_bytes(home + "/dst"), "12345");
  EXPECT_EQ(answer("rename", {{"oldPath", home + "/dst"}, {"newPath", home + "/moved"}}), json(nullptr));
  EXPECT_FALSE(fs::exists(home + "/dst"));
  json info = answer("stat", {{"path", home + "/moved"}});
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["isDirectory"], false);
  EXPECT_EQ(info["size"], 5);
}

TEST_F(FsCommands, OtherCommandsAreNotSupported) {
  EXPECT_EQ(answer("open", {{"path", home + "/x"}}), json({{"error", "fs: open is not supported"}}));
  EXPECT_EQ(answer("watch", json::object()), json({{"error", "fs: watch is not supported"}}));
}

// An absent scope means that nothing is allowed, not that nothing is restricted: even `home`,
// which passes elsewhere, is refused.
TEST_F(FsCommands, WithoutScopeNothingPasses) {
  scopes.plugin.reset();
  EXPECT_EQ(answer("exists", {{"path", home}}), json({{"error", "forbidden path: " + home}}));
}

TEST_F(FsCommands, PluginAnswersThroughTheResponder) {
  auto plugin = plugins::make_fs_plugin();
  EXPECT_EQ(plugin->name(), "fs");
  // Carries the answer out of the callback. Setting a promise twice throws, so a second answer to
  // the same call would not go unnoticed.
  std::promise<std::pair<bool, json>> answered;
  shell::Responder responder([&](bool ok, json value) { answered.set_value({ok, std::move(value)}); });
  // The path climbs above the test's root, so it is out of scope whether or not such a file
  // exists. Through the responder the error is the bare text with ok false, not the {"error": ...}
  // object that answer() builds.
  plugin->handle(shell::PluginCall{"exists", {{"path", home + "/../../etc/passwd"}}, scopes, app, responder});
  auto [ok, value] = answered.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, json("forbidden path: " + home + "/../../etc/passwd"));
}

}  // namespace
