// The dialog plug-in: what it asks of the platform's dialogs for each
// command's arguments, and over the automation stand-in, answers in each
// command's own shape from the script file, a missing script or key
// answering as a cancelled dialog. Arguments of any shape never end the
// program.
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/support/chosen_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_paths.h"
#include "support/plugin_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

using testing_support::Answer;
using testing_support::call_plugin;

// Each test gets its own directory and plug-in, so a script written by one test is not seen by
// another.
class ScriptedDialogs : public testing::Test {
 protected:
  Answer call(const std::string& command, json args = json::object()) {
    return call_plugin(*plugin_, command, std::move(args),
                       shell::AppHandle{std::make_shared<testing_support::FakePaths>(dir_.path())});
  }
  // Writes over the previous file, so a test can change the answers between two calls to the same
  // plug-in.
  void script(const json& answers) {
    fs::create_directories(dir_.path() / "automation");
    std::ofstream(dir_.path() / "automation" / "dialog.json") << answers.dump();
  }

  testing_support::TempDir dir_;
  std::unique_ptr<shell::Plugin> plugin_ = plugins::make_dialog_plugin(plugins::make_scripted_dialogs());
};

// The script has no `message` key, yet that command still succeeds with null, since a plain
// message has no answer to give. The list under `open` comes back as a list and the booleans come
// back unchanged.
TEST_F(ScriptedDialogs, AnswerFromTheScript) {
  script({{"open", json::array({"/a", "/b"})}, {"save", "/out/Invoice_1.pdf"}, {"ask", true}, {"confirm", false}});
  struct Row {
    const char* command;
    json args;
    json expected;
  };
  const Row rows[] = {
      {"open", {{"options", {{"multiple", true}}}}, json::array({"/a", "/b"})},
      {"save", {{"options", {{"defaultPath", "Invoice_1.pdf"}}}}, "/out/Invoice_1.pdf"},
      {"ask", {{"message", "Sure?"}}, true},
      {"confirm", {{"message", "Sure?"}}, false},
      {"message", {{"message", "Saved"}, {"kind", "info"}}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto a = call(row.command, row.args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, row.expected);
  }
}

// The file named in a save dialog may then be written wherever it is; a file
// picked for opening and a cancelled dialog grant nothing.
TEST_F(ScriptedDialogs, RemembersOnlyTheFileASaveDialogNamed) {
  // Both paths lie in this test's temporary directory. chosen_file takes nothing but a path, so
  // its memory is not tied to the fixture, and a fixed path could already have been remembered by
  // another test.
  const std::string saved = (dir_.path() / "stick" / "Quote_AN-1.pdf").string();
  const std::string opened = (dir_.path() / "stick" / "logo.png").string();
  script({{"open", opened}, {"save", saved}});
  // Checked before the dialogs run, so that the later true can only come from the `save` call.
  EXPECT_FALSE(plugins::chosen_file(saved));
  EXPECT_EQ(call("open").value, json(opened));
  EXPECT_EQ(call("save").value, json(saved));
  EXPECT_TRUE(plugins::chosen_file(saved));
  EXPECT_FALSE(plugins::chosen_file(opened));
  // The file exists now but has no `save` key, which counts as a cancelled dialog. The same
  // plug-in has already answered from the older script, so this also shows that the file is read
  // again for a later call.
  script(json::object());
  EXPECT_EQ(call("save").value, json(nullptr));
}

// A cancelled chooser answers null, but a cancelled question answers false, so callers of `ask`
// and `confirm` get a boolean either way.
TEST_F(ScriptedDialogs, WithoutAScriptEveryDialogIsCancelled) {
  EXPECT_EQ(call("open").value, json(nullptr));
  EXPECT_EQ(call("save").value, json(nullptr));
  EXPECT_EQ(call("ask", {{"message", "x"}}).value, json(false));
  EXPECT_EQ(call("confirm", {{"message", "x"}}).value, json(false));
}

// Covers a wrong type at three depths: the arguments as a whole, `options`, and `filters` inside
// it. Each call must still succeed with the scripted path.
TEST_F(ScriptedDialogs, OddArgumentsAreReadAsAbsent) {
  script({{"open", "/a"}});
  for (const json& args : {json::array({1, 2}), json{{"options", "x"}}, json{{"options", {{"filters", 3}}}}}) {
    SCOPED_TRACE(args.dump());
    auto a = call("open", args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, json("/a"));
  }
}

// Records what the plug-in asks for and answers as it is told.
class RecordingDialogs final : public plugins::Dialogs {
 public:
  // The plug-in takes ownership of this object, so the requests are kept in vectors owned by the
  // test, which can read them after the call. Those vectors must outlive the plug-in; the tests
  // declare them before it for that reason.
  RecordingDialogs(std::vector<plugins::ChooserRequest>& choices, std::vector<plugins::MessageRequest>& messages)
      : choices_(choices), messages_(messages) {}
  void choose(const shell::AppHandle&, const plugins::ChooserRequest& r, std::function<void(json)> done) override {
    choices_.push_back(r);
    // Answers before returning, so the test has its result as soon as the call is over.
    done("/chosen");
  }
  void show(const shell::AppHandle&, const plugins::MessageRequest& r, std::function<void(bool)> done) override {
    messages_.push_back(r);
    done(true);
  }

 private:
  std::vector<plugins::ChooserRequest>& choices_;
  std::vector<plugins::MessageRequest>& messages_;
};

// Checks the request that reaches the dialogs rather than the answer, which is "/chosen" in every
// row. Each row lists the complete expected request, so an option that leaks into another field
// fails as well.
TEST(DialogRequests, ChoosersTakeTheirOptions) {
  struct Row {
    const char* name;
    const char* command;
    json args;
    bool save, directory, multiple;
    const char* title;
    const char* default_path;
    json filters;
  };
  const json pdf = json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}});
  // For `save`, `directory` and `multiple` must arrive as false even when the caller sets both. A
  // value of the wrong type falls back to that field's default: "yes" gives false, 5 gives an
  // empty title and "pdf" gives an empty filter list.
  const Row rows[] = {
      {"no options", "open", json::object(), false, false, false, "", "", json::array()},
      {"folder", "open", {{"options", {{"directory", true}, {"title", "Backup folder"}}}}, false, true, false,
       "Backup folder", "", json::array()},
      {"several files", "open", {{"options", {{"multiple", true}, {"filters", pdf}}}}, false, false, true, "", "",
       pdf},
      {"save ignores folder and several", "save",
       {{"options", {{"directory", true}, {"multiple", true}, {"defaultPath", "Invoice_7.pdf"}}}}, true, false, false,
       "", "Invoice_7.pdf", json::array()},
      {"values of the wrong type", "open",
       {{"options", {{"directory", "yes"}, {"title", 5}, {"filters", "pdf"}}}}, false, false, false, "", "",
       json::array()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New vectors for each row, so the count of one below means this call opened exactly one
    // dialog.
    std::vector<plugins::ChooserRequest> choices;
    std::vector<plugins::MessageRequest> messages;
    auto plugin = plugins::make_dialog_plugin(std::make_unique<RecordingDialogs>(choices, messages));
    auto a = call_plugin(*plugin, row.command, row.args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, json("/chosen"));
    // Stops the test here if nothing was recorded, because front() on an empty vector is
    // undefined.
    ASSERT_EQ(choices.size(), 1u);
    const auto& r = choices.front();
    EXPECT_EQ(r.save, row.save);
    EXPECT_EQ(r.directory, row.directory);
    EXPECT_EQ(r.multiple, row.multiple);
    EXPECT_EQ(r.title, row.title);
    EXPECT_EQ(r.default_path, row.default_path);
    EXPECT_EQ(r.filters, row.filters);
  }
}

// The recording dialogs answer true to everything, so the null expected for `message` shows that
// the plug-in drops the button result for that command and passes it on for `ask` and `confirm`.
TEST(DialogRequests, MessagesAnswerInTheirCommandsShape) {
  using Kind = plugins::MessageRequest::Kind;
  struct Row {
    const char* command;
    Kind kind;
    json answer;
  };
  const Row rows[] = {{"message", Kind::Message, nullptr}, {"ask", Kind::Ask, true}, {"confirm", Kind::Confirm, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    std::vector<plugins::ChooserRequest> choices;
    std::vector<plugins::MessageRequest> messages;
    auto plugin = plugins::make_dialog_plugin(std::make_unique<RecordingDialogs>(choices, messages));
    // The `kind` argument does not set the request's kind, which follows from the command. It
    // arrives as `level`: `ask` with kind "warning" gives Kind::Ask and level "warning".
    auto a = call_plugin(*plugin, row.command, {{"message", "Delete it?"}, {"title", "Invoice"}, {"kind", "warning"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, row.answer);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().kind, row.kind);
    EXPECT_EQ(messages.front().message, "Delete it?");
    EXPECT_EQ(messages.front().title, "Invoice");
    EXPECT_EQ(messages.front().level, "warning");
  }
}

// Refused by name, with an error and not with the null or false of a cancelled dialog.
TEST_F(ScriptedDialogs, UnknownCommandIsRefused) {
  auto a = call("pick_color");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, json("plugin dialog has no command pick_color"));
}

}  // namespace
