// The key-value store: load/get/set/save round trips through real files in a
// temporary application data directory, path refusals, and atomic saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <future>

#include "support/temp_dir.h"
#include "support/fake_paths.h"
#include "plugins/store/store_plugin.h"
#include "plugins/store/store_registry.h"

namespace {

using shell::json;
using testing_support::entry_count;
using testing_support::read_bytes;
using testing_support::write_bytes;
namespace fs = std::filesystem;

// Drives the key-value store commands against real files and checks the answers together with what
// lands on disk. The constructor makes a data directory inside a temporary root and points the
// application handle at it. A test then loads a store by relative path and passes the returned rid
// to later commands. The helpers turn success and failure into one JSON value, so both can be
// compared with a single EXPECT_EQ. `root` is declared first and so is destroyed last, after the
// registry that works inside it.
class Store : public ::testing::Test {
 protected:
  Store() {
    data_dir = root / "com.pembrix.invoice";
    fs::create_directories(data_dir);
    app.paths = std::make_shared<testing_support::FakePaths>(root.path(), data_dir, root / "tmp");
  }
  // A failure becomes {"error": text} and a success passes through unchanged. The registry is a
  // parameter so that a test can bring a second one, either to play a new run of the program or to
  // inject failing writes.
  json answer(plugins::StoreRegistry& stores, const std::string& command, const json& args) {
    auto r = stores.run(command, args, app);
    return r.ok() ? *r : json{{"error", r.error()}};
  }
  json answer(const std::string& command, const json& args) { return answer(stores, command, args); }
  // With no options given, the request still carries an explicit "options": null.
  // RoundTripsThroughTheFile leaves the key out altogether on its second load, so both forms are
  // covered.
  json load(const std::string& path, json options = nullptr) {
    return answer("load", {{"path", path}, {"options", std::move(options)}});
  }

  testing_support::TempDir root;
  std::string data_dir;
  shell::AppHandle app;
  plugins::StoreRegistry stores;
};

// Mixes booleans, text and a null member, so the round trip also shows that a null inside a value
// is not dropped.
const json kConfig = {{"enabled", true}, {"provider", "dropbox"}, {"customPath", nullptr}, {"autoBackup", true}};

TEST_F(Store, RoundTripsThroughTheFile) {
  // Automatic saving is off so that the set below stays in memory and the explicit save is what
  // creates the file.
  json rid = load("cloud-backup.json", {{"autoSave", false}});
  ASSERT_TRUE(rid.is_number_unsigned()) << rid;
  // get answers a pair of value and presence. An absent key gives [null, false], which keeps it
  // apart from a stored null, [null, true].
  EXPECT_EQ(answer("get", {{"rid", rid}, {"key", "config"}}), json::array({nullptr, false}));
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "config"}, {"value", kConfig}}), json(nullptr));
  EXPECT_FALSE(fs::exists(data_dir + "/cloud-backup.json")) << "no automatic save was asked for";
  EXPECT_EQ(answer("save", {{"rid", rid}}), json(nullptr));
  // Compares bytes, not parsed JSON, which pins the two-space indentation and the lack of a
  // trailing newline.
  EXPECT_EQ(read_bytes(data_dir + "/cloud-backup.json"), json({{"config", kConfig}}).dump(2));

  // A fresh registry shares no memory with `stores`, so the value it answers must have come from
  // the file.
  plugins::StoreRegistry next_run;
  json rid2 = answer(next_run, "load", {{"path", "cloud-backup.json"}});
  EXPECT_EQ(answer(next_run, "get", {{"rid", rid2}, {"key", "config"}}), json::array({kConfig, true}));
}

TEST_F(Store, LoadingTwiceAnswersTheSameStore) {
  json rid = load("settings.json");
  EXPECT_EQ(load("settings.json"), rid);
  // The leading "./" names the same file, so it must lead to the same rid. Two stores over one
  // file could overwrite each other's changes.
  EXPECT_EQ(load("./settings.json"), rid);
  EXPECT_NE(load("cloud-backup.json"), rid);
  EXPECT_EQ(answer("get_store", {{"path", "settings.json"}}), rid);
  // get_store looks up a store that is already loaded. For a path that was not loaded it answers
  // null rather than an error.
  EXPECT_EQ(answer("get_store", {{"path", "other.json"}}), json(nullptr));
}

TEST_F(Store, AutoSaveWritesEachChange) {
  // True, a number of milliseconds and null (the default) must behave alike: the file is current
  // as soon as the command has answered, with no wait even for 100.
  for (json option : {json(true), json(100), json(nullptr)}) {
    // Gives auto-true.json, auto-100.json and auto-null.json. Under a shared name, the later loads
    // would answer the first store again and their option would go untested.
    const std::string name = "auto-" + option.dump() + ".json";
    json rid = load(name, {{"autoSave", option}});
    EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "vault_auth_mode"}, {"value", "password"}}), json(nullptr));
    EXPECT_EQ(json::parse(read_bytes(data_dir + "/" + name)), json({{"vault_auth_mode", "password"}})) << option;
    EXPECT_EQ(answer("delete", {{"rid", rid}, {"key", "vault_auth_mode"}}), json(true));
    // Deleting the last key leaves a file holding {}, not a missing file.
    EXPECT_EQ(json::parse(read_bytes(data_dir + "/" + name)), json::object()) << option;
  }
}

TEST_F(Store, NewFilesAreTheOwnersAloneAndKeepAWiderModeGivenLater) {
  // Under mask 022 a file created with the usual 0666 would end up as 0644, so the 0600 expected
  // below can't be a side effect of a strict mask. The mask belongs to the whole process, hence
  // the restore at the end.
  const mode_t old_mask = ::umask(022);
  json rid = load("settings.json");
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "vault_initialized"}, {"value", true}}), json(nullptr));
  struct stat st {};
  ASSERT_EQ(::stat((data_dir + "/settings.json").c_str(), &st), 0);
  // st_mode also holds the file type, so the permission bits are masked out before comparing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_bytes(data_dir + "/settings.json"), json({{"vault_initialized", true}}).dump(2));

  // The owner's own choice for an existing file stands.
  ::chmod((data_dir + "/settings.json").c_str(), 0640);
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "vault_initialized"}, {"value", false}}), json(nullptr));
  ASSERT_EQ(::stat((data_dir + "/settings.json").c_str(), &st), 0);
  // The second save has to carry the existing mode over. Creating the replacement with the
  // new-file mode would turn 0640 back into 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::umask(old_mask);
}

TEST_F(Store, DefaultsUnderStoredEntries) {
  write_bytes(data_dir + "/settings.json", R"({"b": "stored"})");
  // "b" exists both in the file and in the defaults, and "a" in the defaults alone, so the result
  // shows which side wins and that gaps are filled.
  json rid = load("settings.json", {{"autoSave", false}, {"defaults", {{"a", 1}, {"b", "default"}}}});
  // The expected value is parsed from text because a braced list of pairs that start with strings
  // would build a JSON object instead of an array of arrays.
  EXPECT_EQ(answer("entries", {{"rid", rid}}), json::parse(R"([["a", 1], ["b", "stored"]])"));
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "c"}, {"value", {1, 2}}}), json(nullptr));
  // reset returns to the defaults alone: the added "c" goes, and "b" falls back from "stored" to
  // "default".
  EXPECT_EQ(answer("reset", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(answer("entries", {{"rid", rid}}), json::parse(R"([["a", 1], ["b", "default"]])"));
}

TEST_F(Store, QueriesAndClears) {
  json rid = load("s.json", {{"autoSave", false}});
  answer("set", {{"rid", rid}, {"key", "x"}, {"value", 1}});
  // A null value is a real entry. The checks below set it against "z", which was never stored:
  // has, get and length count "y" but not "z".
  answer("set", {{"rid", rid}, {"key", "y"}, {"value", nullptr}});
  EXPECT_EQ(answer("has", {{"rid", rid}, {"key", "y"}}), json(true));
  EXPECT_EQ(answer("get", {{"rid", rid}, {"key", "y"}}), json::array({nullptr, true}));
  EXPECT_EQ(answer("has", {{"rid", rid}, {"key", "z"}}), json(false));
  EXPECT_EQ(answer("keys", {{"rid", rid}}), json({"x", "y"}));
  EXPECT_EQ(answer("values", {{"rid", rid}}), json({1, nullptr}));
  EXPECT_EQ(answer("length", {{"rid", rid}}), json(2));
  // delete answers whether something was removed, so an absent key gives false and not an error.
  EXPECT_EQ(answer("delete", {{"rid", rid}, {"key", "z"}}), json(false));
  EXPECT_EQ(answer("clear", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(answer("length", {{"rid", rid}}), json(0));
}

TEST_F(Store, ReloadReadsTheFileAgain) {
  json rid = load("s.json", {{"autoSave", false}});
  // The file does not exist at load time, which gives an empty store. It is written behind the
  // store's back, so the value can only be seen if reload really reads the disk.
  write_bytes(data_dir + "/s.json", R"({"from": "disk"})");
  EXPECT_EQ(answer("reload", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(answer("get", {{"rid", rid}, {"key", "from"}}), json::array({"disk", true}));
}

TEST_F(Store, SavesIntoSubfolders) {
  // The fixture creates data_dir alone, so both missing folders have to be made on the way to the
  // first save.
  json rid = load("stores/nested/s.json");
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}), json(nullptr));
  EXPECT_EQ(json::parse(read_bytes(data_dir + "/stores/nested/s.json")), json({{"k", "v"}}));
}

// The path is a std::string because one case holds a NUL byte, where a C string would end early.
struct PathCase {
  const char* name;
  std::string path;
};

class StorePaths : public Store, public ::testing::WithParamInterface<PathCase> {};

TEST_P(StorePaths, AreRefused) {
  const std::string path = GetParam().path;
  // The message quotes the path as a JSON string, so an empty path shows as "" and a NUL byte as
  // an escape instead of cutting the text short.
  EXPECT_EQ(load(path), json({{"error", "invalid store path " + json(path).dump() +
                                            ": must name a file relative to the application data directory"}}));
  // The refusal must come before anything is created in the data directory.
  EXPECT_EQ(entry_count(data_dir), 0u);
}

// "a/../../settings.json" goes one level down and two up, ending beside the data directory.
// "stores/" and "stores/." stay inside but name a directory, not a file. The NUL case passes its
// length, 6 + 1 + 8 = 15, because the literal would otherwise be cut at "s.json", which is a valid
// path.
INSTANTIATE_TEST_SUITE_P(Outside, StorePaths,
                         ::testing::Values(PathCase{"Absolute", "/etc/passwd"}, PathCase{"Parent", "../settings.json"},
                                           PathCase{"ParentInside", "a/../../settings.json"},
                                           PathCase{"Empty", ""}, PathCase{"Dot", "."},
                                           PathCase{"Directory", "stores/"}, PathCase{"DotLast", "stores/."},
                                           PathCase{"Nul", std::string("s.json\0/../../x", 15)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, RefusesMalformedFilesAndArguments) {
  write_bytes(data_dir + "/broken.json", "{\"config\": ");
  EXPECT_EQ(load("broken.json"), json({{"error", "failed to load store broken.json: the file is not valid JSON"}}));
  EXPECT_EQ(read_bytes(data_dir + "/broken.json"), "{\"config\": ") << "a broken file is left for the user";
  // Valid JSON of the wrong shape gets its own message, distinct from that for unparsable text.
  write_bytes(data_dir + "/list.json", "[1]");
  EXPECT_EQ(load("list.json"), json({{"error", "failed to load store list.json: the file does not hold a JSON object"}}));
  // A file of zero bytes is not valid JSON either, but it counts as an empty store and loads.
  write_bytes(data_dir + "/empty.json", "");
  EXPECT_EQ(answer("length", {{"rid", load("empty.json")}}), json(0));

  EXPECT_EQ(answer("get", {{"rid", 999}, {"key", "k"}}), json({{"error", "resource id 999 is invalid"}}));
  // The rid must be a JSON number. The string "1" is refused as an argument, not converted and
  // looked up.
  EXPECT_EQ(answer("get", {{"rid", "1"}, {"key", "k"}}),
            json({{"error", "invalid args `rid` for command `get`: expected a resource id"}}));
  json rid = load("s.json");
  // Leaving "value" out is an error, whereas an explicit null is stored, as QueriesAndClears
  // shows.
  EXPECT_EQ(answer("set", {{"rid", rid}, {"key", "k"}}),
            json({{"error", "invalid args `value` for command `set`: command set missing required key value"}}));
  EXPECT_EQ(load("x.json", {{"autoSave", "yes"}}),
            json({{"error", "invalid args `options` for command `load`: autoSave must be a boolean or a number of milliseconds"}}));
  EXPECT_EQ(answer("frobnicate", {{"rid", rid}}), json({{"error", "plugin store has no command frobnicate"}}));
}

TEST_F(Store, FailedSaveKeepsTheFormerFile) {
  write_bytes(data_dir + "/settings.json", R"({"vault_initialized": false})");
  util::WriteHooks hooks;
  // Half of the data really reaches the file before the failure is reported, as on a full disk.
  // Had the save written straight into settings.json, its former content would be damaged by now.
  hooks.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
    (void)!::write(fd, data, size / 2);
    // Set after the real write, which may change errno itself. The save builds its error text from
    // this value; ENOSPC is 28 on Linux.
    errno = ENOSPC;
    return -1;
  };
  plugins::StoreRegistry failing(hooks);
  json rid = answer(failing, "load", {{"path", "settings.json"}});
  EXPECT_EQ(answer(failing, "set", {{"rid", rid}, {"key", "vault_initialized"}, {"value", true}}),
            json({{"error", "failed to save store settings.json: No space left on device (os error 28)"}}));
  EXPECT_EQ(read_bytes(data_dir + "/settings.json"), R"({"vault_initialized": false})");
  EXPECT_EQ(entry_count(data_dir), 1u) << "no temporary file is left";
  // The failed save does not undo the change in memory: get answers the new value while the file
  // still holds false.
  EXPECT_EQ(answer(failing, "get", {{"rid", rid}, {"key", "vault_initialized"}}), json::array({true, true}));
}

TEST_F(Store, PluginRunsCommandsInArrivalOrder) {
  auto plugin = plugins::make_store_plugin();
  EXPECT_EQ(plugin->name(), "store");
  auto call = [&](const std::string& command, json args) {
    // A promise can't be copied, so the responder's lambda shares it through a pointer. That also
    // keeps it alive if the answer comes after `call` has returned.
    auto answered = std::make_shared<std::promise<json>>();
    auto future = answered->get_future();
    shell::Responder responder([answered](bool ok, json value) { answered->set_value(ok ? value : json{{"error", value}}); });
    plugin->handle(shell::PluginCall{command, std::move(args), {}, app, responder});
    return future;
  };
  // This one is awaited because the later commands need its rid.
  json rid = call("load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}}).get();
  // Not awaited one by one: the order of arrival decides.
  auto set = call("set", {{"rid", rid}, {"key", "enabled_auth_modes"}, {"value", {"password"}}});
  // Automatic saving is off, so this command alone writes the file. If it overtook the set, the
  // file would lack the key; if the get did, it would answer [null, false].
  auto save = call("save", {{"rid", rid}});
  auto get = call("get", {{"rid", rid}, {"key", "enabled_auth_modes"}});
  EXPECT_EQ(set.get(), json(nullptr));
  EXPECT_EQ(save.get(), json(nullptr));
  EXPECT_EQ(get.get(), json::array({json({"password"}), true}));
  EXPECT_EQ(json::parse(read_bytes(data_dir + "/settings.json")), json({{"enabled_auth_modes", {"password"}}}));
}

}  // namespace
