// A save killed half-way must leave the previous vault file readable. The
// save runs in a child process that kills itself once half of the new
// snapshot has reached the temporary file.
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "plugins/vault/snapshot_store.h"

namespace {

namespace fs = std::filesystem;
using plugins::vault::SnapshotStore;

std::array<uint8_t, 32> fake_hash(std::string_view password) {
  std::array<uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + password.size());
  return key;
}

crypto::SecretString pw(const char* s) { return crypto::SecretString(s); }
crypto::SecretBytes bytes(std::string_view s) { return crypto::SecretBytes(s.begin(), s.end()); }

TEST(InterruptedSave, LeavesThePreviousFileReadable) {
  testing_support::TempDir dir;
  const fs::path file = dir.path() / "vault-password.hold";

  SnapshotStore store(fake_hash);
  ASSERT_TRUE(store.initialize(file, pw("secret1")).ok());
  ASSERT_TRUE(store.create_client(file, "auth").ok());
  ASSERT_TRUE(store.save_record(file, "auth", "user_password", bytes("old password")).ok());
  ASSERT_TRUE(store.save(file).ok());

  ASSERT_TRUE(store.save_record(file, "auth", "user_password",
                                bytes(std::string(4096, 'n'))).ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Half of the new snapshot reaches the temporary file, then the process dies.
    util::WriteHooks die_half_way;
    die_half_way.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
      (void)::write(fd, data, size / 2);
      ::raise(SIGKILL);
      return -1;
    };
    (void)store.save(file, die_half_way);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The half-written temporary file is left beside the vault; the vault
  // itself is the previous one.
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path() != file) ++leftovers;
  }
  EXPECT_EQ(leftovers, 1);

  SnapshotStore reopened(fake_hash);
  ASSERT_TRUE(reopened.initialize(file, pw("secret1")).ok());
  ASSERT_TRUE(reopened.load_client(file, "auth").ok());
  auto record = reopened.get_record(file, "auth", "user_password");
  ASSERT_TRUE(record.ok());
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ(**record, bytes("old password"));
}

TEST(InterruptedSave, AFailedWriteReportsTheSystemText) {
  testing_support::TempDir dir;
  const fs::path sub = dir.path() / "gone";
  fs::create_directory(sub);
  const fs::path file = sub / "v.hold";
  SnapshotStore store(fake_hash);
  ASSERT_TRUE(store.initialize(file, pw("x")).ok());
  fs::remove(sub);
  auto saved = store.save(file);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to save vault: No such file or directory");
}

}  // namespace
