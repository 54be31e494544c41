// The encrypted configuration file: save, load, existence and the atomic
// replacement that keeps the previous file whole when a write fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "wire/base64.h"
#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "sync/config_file.h"
#include "sync/record_json.h"
#include "sync/nats_transport.h"
#include "sync/state.h"
#include "sync_test_support.h"

namespace devsync {
namespace {

namespace fs = std::filesystem;

// The user name, password and last field are all set, and two of them hold multi-byte UTF-8, so
// comparing a loaded copy with this value also covers non-ASCII text and the optional last field.
const SyncConfig kConfig{"tls://nats.example:4222", "bXkta2V5LXRleHQtaXMtbm90LWRlY29kZWQtaGVyZQ==",
                         NatsAuth{NatsAuth::UserPass{"alice", "pässwörd"}}, "a1b2c3d4e5f60718", true, "Büro"};

// Encodes 32 copies of `fill`, so the same letter gives the same key every time: 'k' stands for
// one password typed again, 'x' for a different one.
std::string key_base64(char fill) { return wire::base64_encode(std::string(32, fill)); }

using testing_support::entry_count;
using testing_support::read_bytes;
using testing_support::write_bytes;

// The key and the SYNC_ slots are global and outlive a test, so they are reset on both sides of
// each one. The folder needs no reset, because every test gets a new fixture object and with it a
// new `dir_`.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs without a key; TearDown still
    // runs.
    ASSERT_TRUE(crypto::set_encryption_key(key_base64('k')));
    SYNC_CONFIG.set(std::nullopt);
    SYNC_STATE.set(SyncState::disabled());
  }
  void TearDown() override {
    // Drops the key so that it does not carry over into later tests. NATS_CLIENT is not reset
    // here: a test that fills it has to empty it itself.
    crypto::lock_vault();
    SYNC_CONFIG.set(std::nullopt);
    SYNC_STATE.set(SyncState::disabled());
  }
  fs::path file() const { return dir_.path() / "sync-config.enc"; }
  testing::TempDir dir_;
};

TEST_F(ConfigFile, SavedThenLoadedInANewRunRestoresTheSameConfiguration) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  EXPECT_TRUE(sync_config_exists(dir_.path()));

  // A new run: empty slots, the key derived again from the same password.
  SYNC_CONFIG.set(std::nullopt);
  // Locking first makes the load depend on the key set on the next line, not on the one still held
  // from the save.
  crypto::lock_vault();
  ASSERT_TRUE(crypto::set_encryption_key(key_base64('k')));
  auto loaded = sync_load_config(dir_.path());
  ASSERT_TRUE(loaded) << loaded.error();
  // Success and the contained bool are separate answers: the bool is true when a file was found
  // and loaded, and false, still without an error, when there is none.
  EXPECT_TRUE(*loaded);
  EXPECT_EQ(SYNC_CONFIG.get(), std::optional<SyncConfig>(kConfig));
  // SetUp left the state at disabled, so it is the load that moved it to disconnected.
  EXPECT_EQ(SYNC_STATE.get(), SyncState::disconnected());
}

TEST_F(ConfigFile, ContentIsTheEnvelopeAloneWithNoLineBreak) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto content = read_bytes(file());
  EXPECT_EQ(content.find_first_of("\r\n "), std::string::npos);
  // The ciphertext is as long as the JSON, so the decoded file is exactly 28 bytes longer than it:
  // 100 bytes of JSON would give 12 + 100 + 16 = 128.
  auto bytes = wire::base64_decode(content);
  ASSERT_TRUE(bytes) << bytes.error();
  // Nonce, ciphertext of the JSON, tag.
  EXPECT_EQ(bytes->size(), 12 + serialize_sync_config(kConfig).size() + 16);
  EXPECT_EQ(content.find("alice"), std::string::npos);
}

// Equal plaintext gives equal lengths, while the nonce differs from save to save and changes the
// whole content. The second save also has to replace an existing file.
TEST_F(ConfigFile, TwoSavesGiveEqualLengthsAndDifferentContent) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto first = read_bytes(file());
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto second = read_bytes(file());
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  EXPECT_EQ(entry_count(dir_.path()), 1u) << "no temporary file is left behind";
}

TEST_F(ConfigFile, SaveCreatesMissingFolders) {
  SYNC_CONFIG.set(kConfig);
  const auto nested = dir_.path() / "a" / "b";
  ASSERT_TRUE(sync_save_config(nested));
  EXPECT_TRUE(sync_config_exists(nested));
}

// The vault is unlocked here and SYNC_CONFIG is still empty from SetUp, so the missing
// configuration is the only reason to fail.
TEST_F(ConfigFile, SaveWithoutConfigurationLeavesTheFileAlone) {
  write_bytes(file(), "previous");
  auto s = sync_save_config(dir_.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Sync not configured");
  EXPECT_EQ(read_bytes(file()), "previous");
}

// The absent folder shows the order of work: sealing fails before any folder is created.
TEST_F(ConfigFile, SaveWhileLockedTouchesNoFile) {
  SYNC_CONFIG.set(kConfig);
  crypto::lock_vault();
  auto s = sync_save_config(dir_.path() / "never");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Vault is locked");
  EXPECT_FALSE(fs::exists(dir_.path() / "never"));
}

TEST_F(ConfigFile, SaveOverADirectoryFailsWithTheSystemTextAndCleansUp) {
  SYNC_CONFIG.set(kConfig);
  // A file cannot be renamed over a directory, which is where EISDIR comes from.
  fs::create_directories(file() / "inside");
  auto s = sync_save_config(dir_.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), std::error_code(EISDIR, std::system_category()).message());
  EXPECT_TRUE(fs::is_directory(file()));
  // The one entry is the directory itself, since the count does not descend into it; a leftover
  // temporary file would make it two.
  EXPECT_EQ(entry_count(dir_.path()), 1u);
}

TEST_F(ConfigFile, FailedWriteKeepsThePreviousFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto saved = read_bytes(file());
  // Without write permission on the folder no new entry can be created in it, though the existing
  // file itself stays writable. A save that wrote in place would therefore succeed here and lose
  // the old content.
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::remove);
  SYNC_CONFIG.set(SyncConfig{"other", "k", NatsAuth{NatsAuth::Token{"t"}}, "d", false, std::nullopt});
  auto s = sync_save_config(dir_.path());
  // Restored before the assertions, because a failing ASSERT returns from the test at once.
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), std::error_code(EACCES, std::system_category()).message());
  EXPECT_EQ(read_bytes(file()), saved);
}

TEST_F(ConfigFile, AnInterruptedSaveKeepsThePreviousFileWhole) {
  struct Case {
    const char* name;
    util::WriteHooks hooks;
    std::string error;
  };
  const auto fail_with = [](int code) {
    return [code](auto...) {
      errno = code;
      return -1;
    };
  };
  util::WriteHooks disk_full;
  disk_full.write = fail_with(ENOSPC);
  util::WriteHooks flush_fails;
  flush_fails.sync = fail_with(EIO);
  util::WriteHooks half_written;
  // Really writes, but only part of what is asked, so the caller must loop over the rest: 10 bytes
  // go out as 6, then 3, then 1. The + 1 keeps the last byte from becoming a write of zero, which
  // would never finish.
  half_written.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size / 2 + 1); };
  half_written.sync = fail_with(EIO);
  const std::vector<Case> cases = {
      {"disk_full", disk_full, "No space left on device"},
      {"flush_fails", flush_fails, "Input/output error"},
      {"half_written_then_flush_fails", half_written, "Input/output error"},
  };
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto saved = read_bytes(file());
  SYNC_CONFIG.set(SyncConfig{"other", "k", NatsAuth{NatsAuth::Token{"t"}}, "d", false, std::nullopt});
  for (const auto& c : cases) {
    // Sealing and writing are called separately here because the hooks are passed to the writing
    // step.
    auto sealed = seal_sync_config();
    ASSERT_TRUE(sealed) << c.name;
    auto s = write_sync_config(dir_.path(), *sealed, c.hooks);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
    EXPECT_EQ(read_bytes(file()), saved) << c.name;
    EXPECT_EQ(entry_count(dir_.path()), 1u) << c.name << ": no temporary file is left behind";
  }
}

TEST_F(ConfigFile, TheNewContentTakesThePlaceOnlyAfterItIsOnDisk) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  const auto saved = read_bytes(file());
  auto sealed = seal_sync_config();
  ASSERT_TRUE(sealed);
  bool flushed = false;
  util::WriteHooks hooks;
  // Records the call and still does the real flush, so the save goes on normally to the rename.
  hooks.sync = [&](int fd) {
    flushed = true;
    return ::fsync(fd);
  };
  hooks.before_rename = [&] {
    // A crash here finds the previous configuration in place.
    EXPECT_TRUE(flushed);
    EXPECT_EQ(read_bytes(file()), saved);
  };
  ASSERT_TRUE(write_sync_config(dir_.path(), *sealed, hooks));
  EXPECT_EQ(read_bytes(file()), *sealed);
  // Only the owner may read or write the file (mode 0600).
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigFile, LoadWithoutFileAnswersFalseAndKeepsTheLoadedConfiguration) {
  SYNC_CONFIG.set(kConfig);
  SYNC_STATE.set(SyncState::connected());
  EXPECT_FALSE(sync_config_exists(dir_.path()));
  auto r = sync_load_config(dir_.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(SYNC_CONFIG.get(), std::optional<SyncConfig>(kConfig));
  EXPECT_EQ(SYNC_STATE.get(), SyncState::connected());
}

TEST_F(ConfigFile, LoadWhileLockedFailsAndSucceedsAfterUnlocking) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  SYNC_CONFIG.set(std::nullopt);
  // A state that no load in these tests sets, so finding it again below proves that the failed
  // load left the state alone.
  SYNC_STATE.set(SyncState::error("earlier"));
  crypto::lock_vault();
  auto locked = sync_load_config(dir_.path());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Vault is locked");
  EXPECT_FALSE(SYNC_CONFIG.get().has_value());
  EXPECT_EQ(SYNC_STATE.get(), SyncState::error("earlier"));

  ASSERT_TRUE(crypto::set_encryption_key(key_base64('k')));
  auto unlocked = sync_load_config(dir_.path());
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(SYNC_CONFIG.get(), std::optional<SyncConfig>(kConfig));
}

TEST_F(ConfigFile, LoadUnderAnotherKeyFailsWithTheEnvelopesText) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  // Replaces the key without locking in between. A wrong key and damaged data fail the same check,
  // so the error text names both.
  ASSERT_TRUE(crypto::set_encryption_key(key_base64('x')));
  auto r = sync_load_config(dir_.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Decryption failed - invalid key or corrupted data");
}

TEST_F(ConfigFile, LoadOfBadContentGivesItsText) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // Each step reports in its own words. The byte 0xff cannot occur in UTF-8, so that case stops
  // before base64 decoding. In "abc-" the '-' is character 45 at offset 3, counted from zero, and
  // is not in the standard base64 alphabet.
  const std::vector<Case> cases = {
      {"empty_file", "", "Failed to parse sync config: EOF while parsing a value at line 1 column 0"},
      {"not_utf8", "\xff\xfe", "stream did not contain valid UTF-8"},
      {"not_base64", "abc-", "Invalid symbol 45, offset 3."},
  };
  for (const auto& c : cases) {
    write_bytes(file(), c.content);
    auto r = sync_load_config(dir_.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(SYNC_CONFIG.get().has_value()) << c.name;
  }
}

TEST_F(ConfigFile, LoadOfEncryptedTextThatIsNoConfigurationIsAParseError) {
  // Sealed under the current key, so decryption succeeds and the error can only come from reading
  // the JSON, which lacks the fields after `server_url`.
  auto sealed = crypto::encrypt_data(R"({"server_url":"s"})");
  ASSERT_TRUE(sealed);
  write_bytes(file(), *sealed);
  auto r = sync_load_config(dir_.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to parse sync config: missing field `sync_key`");
}

TEST_F(ConfigFile, LoadWhileConnectedSetsDisconnectedAndLeavesTheConnection) {
  SYNC_CONFIG.set(kConfig);
  ASSERT_TRUE(sync_save_config(dir_.path()));
  *NATS_CLIENT.write() = NatsSyncClient();
  SYNC_STATE.set(SyncState::connected());
  ASSERT_TRUE(sync_load_config(dir_.path()).value());
  EXPECT_EQ(SYNC_STATE.get(), SyncState::disconnected());
  // A load changes the reported state but does not drop the client, so the state can read
  // disconnected while the slot is still filled.
  EXPECT_TRUE(NATS_CLIENT.read()->has_value());
  // TearDown does not empty this slot, so a client left here would reach later tests.
  NATS_CLIENT.write()->reset();
}

// A path whose parent is missing too answers false and does not throw.
TEST_F(ConfigFile, ExistsIsFalseForAFolderThatCannotBeRead) {
  EXPECT_FALSE(sync_config_exists(dir_.path() / "missing" / "deeper"));
}

// The second content is shorter on purpose: 5 bytes written over 27 without replacing the file
// would leave 22 old bytes at the end. No key or slot is involved, so the test needs no fixture.
TEST(WriteFileAtomically, ReplacesTheWholeContent) {
  testing::TempDir dir;
  const auto target = dir.path() / "f.txt";
  ASSERT_TRUE(write_file_atomically(target, "a much longer first content"));
  ASSERT_TRUE(write_file_atomically(target, "short"));
  EXPECT_EQ(read_bytes(target), "short");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace devsync
