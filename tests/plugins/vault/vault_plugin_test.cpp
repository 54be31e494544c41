// The secret-vault plug-in through its command interface, with a fast fake
// password hash (the real one is covered by the crypto suite and by one test
// here).
#include "plugins/vault/vault_plugin.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/kdf.h"
#include "support/fake_paths.h"
#include "support/plugin_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

// A stand-in for the Argon2id hash: deterministic, distinct per password.
std::array<uint8_t, 32> fake_hash(std::string_view password) {
  std::array<uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The password is repeated over the 32 bytes, and i * 31 makes the positions differ. An empty
    // password is handled apart because the index would be taken modulo zero.
    key[i] = static_cast<uint8_t>(i * 31 + (password.empty() ? 0 : password[i % password.size()]));
  }
  // Repeating makes "a" and "aa" fill the array alike. Mixing in the length separates them: 97 ^ 1
  // = 96 against 97 ^ 2 = 99.
  key[0] ^= static_cast<uint8_t>(password.size());
  return key;
}

using testing_support::Answer;

// Runs vault commands against one plug-in whose application data directory is the temporary
// directory. Open vaults live in `plugin_` between calls, so replacing it stands for a restart,
// with nothing but the files carried over.
class VaultPlugin : public ::testing::Test {
 protected:
  void SetUp() override { plugin_ = make_vault_plugin(fake_hash); }

  // A new application handle is built for the call, always with the same directory behind it.
  Answer call(const std::string& command, json args) {
    return testing_support::call_plugin(*plugin_, command, std::move(args),
                                        shell::AppHandle{std::make_shared<testing_support::FakePaths>(dir_.path())});
  }
  // `expected` defaults to null, the answer of commands that have nothing to return, so a stray
  // value fails the test too.
  void expect_ok(const std::string& command, json args, json expected = nullptr) {
    auto a = call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << ": " << a.value.dump();
    EXPECT_EQ(a.value, expected) << command;
  }
  // The error must be a bare JSON string with exactly this text, not an object around it.
  void expect_error(const std::string& command, json args, const std::string& text) {
    auto a = call(command, std::move(args));
    EXPECT_FALSE(a.ok) << command << ": " << a.value.dump();
    EXPECT_EQ(a.value, json(text)) << command;
  }

  std::string vault_path(const char* name = "vault-password.hold") {
    return (dir_.path() / name).string();
  }
  // Opens the vault and client "auth", creating the client when absent.
  void open_auth(const std::string& password) {
    expect_ok("initialize", {{"path", vault_path()}, {"password", password}});
    // Called directly, without expect_ok, since failure is normal for a new vault. On a vault
    // saved earlier the client is found and nothing is created.
    auto loaded = call("load_client", {{"path", vault_path()}, {"client", "auth"}});
    if (!loaded.ok) expect_ok("create_client", {{"path", vault_path()}, {"client", "auth"}});
  }
  // A null value leaves "value" out, so the same helper serves reading and saving a record.
  json record_args(json value = nullptr) {
    json a = {{"path", vault_path()}, {"client", "auth"}, {"key", "user_password"}};
    if (!value.is_null()) a["value"] = std::move(value);
    return a;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<shell::Plugin> plugin_;
};

TEST_F(VaultPlugin, IsNamedVault) { EXPECT_EQ(plugin_->name(), "vault"); }

TEST_F(VaultPlugin, MissingFileOpensEmptyAndWritesNothing) {
  expect_ok("initialize", {{"path", vault_path()}, {"password", "secret1"}});
  expect_error("load_client", {{"path", vault_path()}, {"client", "auth"}}, "Client not found: auth");
  expect_ok("create_client", {{"path", vault_path()}, {"client", "auth"}});
  // A record that was never saved reads as null and is not an error, unlike a missing client.
  expect_ok("get_store_record", record_args(), nullptr);
  // initialize and create_client work in memory; the file appears with the first save.
  EXPECT_FALSE(fs::exists(vault_path()));
}

TEST_F(VaultPlugin, SavedRecordReopensWithTheRightPassword) {
  open_auth("secret1");
  // 0 and 255 are the ends of the byte range. The zero would also cut the record short if it were
  // handled as a C string.
  expect_ok("save_store_record", record_args({115, 101, 99, 0, 255}));
  expect_ok("get_store_record", record_args(), json({115, 101, 99, 0, 255}));
  expect_ok("save", {{"path", vault_path()}});

  struct stat st {};
  ASSERT_EQ(::stat(vault_path().c_str(), &st), 0);
  // The new file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  plugin_ = make_vault_plugin(fake_hash);  // a new run of the program
  expect_ok("initialize", {{"path", vault_path()}, {"password", "secret1"}});
  expect_ok("load_client", {{"path", vault_path()}, {"client", "auth"}});
  expect_ok("get_store_record", record_args(), json({115, 101, 99, 0, 255}));
}

TEST_F(VaultPlugin, WrongPasswordDoesNotOpenTheFile) {
  open_auth("secret1");
  expect_ok("save_store_record", record_args({1, 2, 3}));
  expect_ok("save", {{"path", vault_path()}});
  // The text covers both a wrong password and a damaged file.
  expect_error("initialize", {{"path", vault_path()}, {"password", "secret2"}},
               "Failed to open vault: invalid password or corrupted file");
  // The snapshot that was open is gone with the failed attempt.
  expect_error("get_store_record", record_args(), "Vault is not open: " + vault_path());
  // With the vault closed, a save can't replace the good file with one under the wrong password's
  // key.
  expect_error("save", {{"path", vault_path()}}, "Vault is not open: " + vault_path());
}

TEST_F(VaultPlugin, ReinitialisingDropsUnsavedChanges) {
  open_auth("secret1");
  expect_ok("save_store_record", record_args({7}));
  // The right password makes no difference: initialize reads the vault afresh from disk. No save
  // was made, so there is no file and the result is empty, without the client created above.
  expect_ok("initialize", {{"path", vault_path()}, {"password", "secret1"}});
  expect_error("load_client", {{"path", vault_path()}, {"client", "auth"}}, "Client not found: auth");
}

TEST_F(VaultPlugin, ClientsMustBeLoadedOrCreatedFirst) {
  open_auth("secret1");
  expect_ok("save", {{"path", vault_path()}});
  // After reopening, "auth" is in the file but not loaded. Reading and saving records are refused
  // until load_client, and create_client is refused because the client exists, so it can't replace
  // the stored one.
  expect_ok("initialize", {{"path", vault_path()}, {"password", "secret1"}});
  expect_error("get_store_record", record_args(), "Client not loaded: auth");
  expect_error("save_store_record", record_args({1}), "Client not loaded: auth");
  expect_error("create_client", {{"path", vault_path()}, {"client", "auth"}},
               "Client already exists: auth");
}

TEST_F(VaultPlugin, NotAVaultFileIsRefused) {
  { std::ofstream(vault_path()) << "{\"plain\": \"text\"}"; }
  // A file that isn't a vault gets a different text from a wrong password, so the two can be told
  // apart.
  expect_error("initialize", {{"path", vault_path()}, {"password", "secret1"}},
               "Failed to open vault: unsupported file format");
}

TEST_F(VaultPlugin, TwoFilesAreIndependent) {
  open_auth("secret1");
  expect_ok("save_store_record", record_args({1}));
  const std::string other = vault_path("vault-biometric.hold");
  // Opening a second file with another password must not close or change the first. The same
  // client and key are used in both, so the path alone separates the null from the stored record.
  expect_ok("initialize", {{"path", other}, {"password", "machine"}});
  expect_ok("create_client", {{"path", other}, {"client", "auth"}});
  expect_ok("get_store_record", {{"path", other}, {"client", "auth"}, {"key", "user_password"}}, nullptr);
  expect_ok("get_store_record", record_args(), json({1}));
}

// The path comes from a function because the temporary directory isn't known when the table is
// built.
struct PathCase {
  const char* name;
  std::function<std::string(const fs::path& app)> path;
};

class VaultPluginPaths : public VaultPlugin, public ::testing::WithParamInterface<PathCase> {};

TEST_P(VaultPluginPaths, OutsideTheAppDataDirectoryIsRefused) {
  // Evaluated inside the test since the link case also creates its symbolic link here, in this
  // test's own directory.
  const std::string p = GetParam().path(dir_.path());
  expect_error("initialize", {{"path", p}, {"password", "x"}},
               "Vault path must be inside the application data directory");
  // No vault was opened, yet the answer is about the path and not "Vault is not open": the path is
  // checked first.
  expect_error("save", {{"path", p}}, "Vault path must be inside the application data directory");
}

// SiblingWithSamePrefix appends "-other" to the directory's name, which a plain comparison of
// leading characters would accept. TheDirectoryItself is refused because it names no file inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultPluginPaths,
    ::testing::Values(
        PathCase{"SystemFile", [](const fs::path&) { return std::string("/etc/passwd"); }},
        PathCase{"Relative", [](const fs::path&) { return std::string("vault-password.hold"); }},
        PathCase{"Empty", [](const fs::path&) { return std::string(); }},
        PathCase{"DotDot", [](const fs::path& a) { return (a / ".." / "x.hold").string(); }},
        PathCase{"TheDirectoryItself", [](const fs::path& a) { return a.string() + "/"; }},
        PathCase{"SiblingWithSamePrefix",
                 [](const fs::path& a) { return a.string() + "-other/x.hold"; }},
        // The system call would see only the part before the NUL, a file
        // inside the folder that the page did not name.
        PathCase{"NulInside",
                 [](const fs::path& a) { return (a / "vault-password.hold").string() + std::string(1, '\0') + ".x"; }},
        PathCase{"ThroughALinkOutside",
                 [](const fs::path& a) {
                   // By its text the path lies inside the directory. Following the link shows that
                   // the file would be in /tmp.
                   fs::create_directory_symlink("/tmp", a / "out");
                   return (a / "out" / "x.hold").string();
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultPlugin, SubfolderOfTheAppDataDirectoryIsAllowed) {
  fs::create_directory(dir_.path() / "sub");
  expect_ok("initialize", {{"path", (dir_.path() / "sub" / "v.hold").string()}, {"password", "x"}});
  // ".." is not forbidden as such; what counts is where the path ends, here directly in the data
  // directory.
  expect_ok("initialize", {{"path", (dir_.path() / "sub" / ".." / "v.hold").string()}, {"password", "x"}});
}

// `args` is a function that receives the vault path, which is known only once the fixture exists.
struct ArgCase {
  const char* name;
  std::string command;
  std::function<json(const std::string& path)> args;
  std::string error;
};

class VaultPluginArgs : public VaultPlugin, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(VaultPluginArgs, BadArgumentsAreRejected) {
  // The vault and client are open beforehand, so a refusal can't be due to a closed vault or an
  // unloaded client and must come from the request itself.
  open_auth("secret1");
  expect_error(GetParam().command, GetParam().args(vault_path()), GetParam().error);
}

// save_secret and execute_procedure are recognised but unsupported, while "destroy" is unknown,
// and the texts differ. These three pass an empty object, so they must be answered before a path
// is asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultPluginArgs,
    ::testing::Values(
        ArgCase{"NoPath", "save", [](const std::string&) { return json::object(); },
                "invalid args `path` for command `save`: command save missing required key path"},
        ArgCase{"NoPassword", "initialize", [](const std::string& p) { return json{{"path", p}}; },
                "invalid args `password` for command `initialize`: command initialize missing required key password"},
        ArgCase{"NumberPassword", "initialize",
                [](const std::string& p) { return json{{"path", p}, {"password", 5}}; },
                "invalid args `password` for command `initialize`: invalid type: integer `5`, expected a string"},
        ArgCase{"NoClient", "load_client", [](const std::string& p) { return json{{"path", p}}; },
                "invalid args `client` for command `load_client`: command load_client missing required key client"},
        ArgCase{"NoKey", "get_store_record",
                [](const std::string& p) { return json{{"path", p}, {"client", "auth"}}; },
                "invalid args `key` for command `get_store_record`: command get_store_record missing required key key"},
        ArgCase{"NoValue", "save_store_record",
                [](const std::string& p) {
                  return json{{"path", p}, {"client", "auth"}, {"key", "k"}};
                },
                "invalid args `value` for command `save_store_record`: command save_store_record missing required key value"},
        ArgCase{"ByteTooLarge", "save_store_record",
                [](const std::string& p) {
                  // 256 is the first number past a byte. Narrowed without a check it would be
                  // stored as 0.
                  return json{{"path", p}, {"client", "auth"}, {"key", "k"}, {"value", {1, 256}}};
                },
                "invalid args `value` for command `save_store_record`: expected an array of bytes"},
        ArgCase{"NegativeByte", "save_store_record",
                [](const std::string& p) {
                  // Narrowed without a check, -1 would become 255.
                  return json{{"path", p}, {"client", "auth"}, {"key", "k"}, {"value", {-1}}};
                },
                "invalid args `value` for command `save_store_record`: expected an array of bytes"},
        ArgCase{"TextValue", "save_store_record",
                [](const std::string& p) {
                  // Text is not taken as its character codes; the value must be a list of numbers.
                  return json{{"path", p}, {"client", "auth"}, {"key", "k"}, {"value", "abc"}};
                },
                "invalid args `value` for command `save_store_record`: expected an array of bytes"},
        ArgCase{"SaveSecret", "save_secret", [](const std::string&) { return json::object(); },
                "Not supported by this vault: save_secret"},
        ArgCase{"ExecuteProcedure", "execute_procedure",
                [](const std::string&) { return json::object(); },
                "Not supported by this vault: execute_procedure"},
        ArgCase{"Unknown", "destroy", [](const std::string&) { return json::object(); },
                "plugin vault has no command destroy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultPlugin, AFailingHashFailsTheOperationOnly) {
  // The exception must be turned into an error answer. If it left the plug-in, the caller would
  // get no answer at all.
  plugin_ = make_vault_plugin([](std::string_view) -> std::array<uint8_t, 32> {
    throw std::runtime_error("out of memory");
  });
  expect_error("initialize", {{"path", vault_path()}, {"password", "secret1"}},
               "Failed to hash vault password: out of memory");
  // The failed initialize leaves no half-open vault behind.
  expect_error("save", {{"path", vault_path()}}, "Vault is not open: " + vault_path());
}

TEST_F(VaultPlugin, RealPasswordHashOpensOnlyWithTheSamePassword) {
  plugin_ = make_vault_plugin(crypto::vault_password_hasher());
  open_auth("correct horse");
  expect_ok("save_store_record", record_args({104, 105}));
  expect_ok("save", {{"path", vault_path()}});
  // The password differs in the case of its last letter alone, which is enough to give another
  // key.
  expect_error("initialize", {{"path", vault_path()}, {"password", "correct horsE"}},
               "Failed to open vault: invalid password or corrupted file");
  // The failed attempt closed the vault, so it is opened again. load_client finds the saved client
  // this time; had it been created anew, the record below would read as null.
  open_auth("correct horse");
  expect_ok("get_store_record", record_args(), json({104, 105}));
}

}  // namespace
