/*
 * Runs the biometry plug-in over two providers and compares its answers: the system's own, which
 * reports no biometry here, and a scripted one that takes its answers from
 * automation/biometry.json. The fixture keeps one plug-in of each kind and a temporary directory
 * that both see through the app handle. A test writes the script file first and then sends
 * commands by name, because the file has to be there when the command runs. Most scripted outcomes
 * are rows of one parameter table, each row checking `status` and `authenticate` against the same
 * file.
 */
#include "plugins/biometry/biometry_plugin.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_paths.h"
#include "support/plugin_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

using testing_support::Answer;

// Shared by the system provider and by the scripted rows that have no usable biometry, so all of
// them must answer with the same text.
const char kNotAvailable[] = "Biometric authentication is not available on this device";
// A complete set of arguments, so that a failing `authenticate` comes from the provider and not
// from the argument check.
const json kAuthArgs = {{"reason", "Use Windows Hello to unlock"},
                        {"options",
                         {{"allowDeviceCredential", true},
                          {"cancelTitle", "Cancel"},
                          {"fallbackTitle", "Use Passcode"}}}};

class Biometry : public ::testing::Test {
 protected:
  // `automation`: the plug-in over the scripted stand-in, as start-up makes
  // it with --automation; otherwise over this system's biometry.
  Answer call(const std::string& command, json args, bool automation) {
    return testing_support::call_plugin(*(automation ? scripted_ : system_), command, std::move(args),
                                        shell::AppHandle{std::make_shared<testing_support::FakePaths>(dir_.path())});
  }
  // Takes raw text rather than json so that a broken file can be written too. The stream is a
  // temporary, so the file is flushed and closed before the next call reads it.
  void script(const std::string& text) {
    fs::create_directories(dir_.path() / "automation");
    std::ofstream(dir_.path() / "automation" / "biometry.json") << text;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<shell::Plugin> system_ = plugins::make_biometry_plugin(plugins::make_system_biometry());
  std::unique_ptr<shell::Plugin> scripted_ = plugins::make_biometry_plugin(plugins::make_scripted_biometry());
};

TEST_F(Biometry, IsNamedBiometry) {
  EXPECT_EQ(system_->name(), "biometry");
  EXPECT_EQ(scripted_->name(), "biometry");
}

TEST_F(Biometry, ThisSystemHasNoBiometry) {
  // The system's biometry knows nothing of the script file.
  script(R"({"available": true, "biometryType": 1, "verify": true})");
  // With the scripted provider this file would give true and type 1; false and 0 show that the
  // system provider ignores it.
  auto status = call("status", json::object(), false);
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["isAvailable"], false);
  EXPECT_EQ(status.value["biometryType"], 0);
  auto auth = call("authenticate", kAuthArgs, false);
  EXPECT_FALSE(auth.ok);
  EXPECT_EQ(auth.value, json(kNotAvailable));
}

struct ScriptCase {
  const char* name;
  std::string file;  // empty: no script file
  bool available;
  // The type expected in the answer, not the one in the file: NotReady has 1 in its file but must
  // answer 0.
  int type;
  bool ok;
  // Compared only when `ok` is false; a successful authentication answers null.
  std::string auth_error;
};

class BiometryScript : public Biometry, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BiometryScript, AnswersAsScripted) {
  const auto& c = GetParam();
  if (!c.file.empty()) script(c.file);
  auto status = call("status", json::object(), true);
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["isAvailable"], c.available);
  EXPECT_EQ(status.value["biometryType"], c.type);
  auto auth = call("authenticate", kAuthArgs, true);
  EXPECT_EQ(auth.ok, c.ok);
  EXPECT_EQ(auth.value, c.ok ? json(nullptr) : json(c.auth_error));
}

// Without biometryType the answer is 1, and a file that does not parse counts as no script. The
// names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiometryScript,
    ::testing::Values(
        ScriptCase{"NoScript", "", false, 0, false, kNotAvailable},
        ScriptCase{"Verified", R"({"available": true, "biometryType": 1, "verify": true})", true, 1,
                   true, ""},
        ScriptCase{"Refused", R"({"available": true, "biometryType": 1, "verify": false})", true, 1,
                   false, "User verification failed"},
        ScriptCase{"NotReady", R"({"available": false, "biometryType": 1, "verify": true})", false, 0,
                   false, kNotAvailable},
        ScriptCase{"TypeDefaultsToAutomatic", R"({"available": true, "verify": true})", true, 1, true,
                   ""},
        ScriptCase{"FaceId", R"({"available": true, "biometryType": 3, "verify": true})", true, 3,
                   true, ""},
        ScriptCase{"Malformed", R"({"available": tru)", false, 0, false, kNotAvailable}),
    [](const auto& info) { return std::string(info.param.name); });

// No script is written, so an unchecked call would answer "not available"; the argument error
// shows that `reason` is checked before the provider's state.
TEST_F(Biometry, AuthenticateNeedsAReason) {
  auto a = call("authenticate", json::object(), true);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, json("invalid args `reason` for command `authenticate`: command authenticate missing required key reason"));
  auto b = call("authenticate", {{"reason", 3}}, true);
  EXPECT_EQ(b.value, json("invalid args `reason` for command `authenticate`: invalid type: integer `3`, expected a string"));
}

// The four data commands are recognised but refused with their own text, while an unknown name
// such as `scan` gets the general "has no command" answer.
TEST_F(Biometry, DataCommandsAreNotSupported) {
  for (const char* cmd : {"get_data", "has_data", "remove_data", "set_data"}) {
    auto a = call(cmd, json::object(), true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, json(std::string("Not supported by this biometry provider: ") + cmd));
  }
  EXPECT_EQ(call("scan", json::object(), true).value, json("plugin biometry has no command scan"));
}

}  // namespace
