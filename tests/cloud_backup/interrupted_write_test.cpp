// A write that fails or whose process dies part-way leaves the former file or
// the new one, never a torn mixture, and a failed flush is a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cloud_backup/cloud_files.h"
#include "support/temp_dir.h"

namespace {

using testing_support::entry_count;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using namespace cloud_backup;

const std::string kOld(256 * 1024, 'o');
const std::string kNew(1024 * 1024, 'n');

// Writes half of what it is given, then fails with `code`.
util::WriteHooks failing_write(int code) {
  util::WriteHooks hooks;
  hooks.write = [code, done = false](int fd, const void* data, std::size_t size) mutable -> ssize_t {
    if (done) {
      errno = code;
      return -1;
    }
    done = true;
    return ::write(fd, data, size / 2);
  };
  return hooks;
}

util::WriteHooks failing_sync(int code) {
  util::WriteHooks hooks;
  hooks.sync = [code](int) {
    errno = code;
    return -1;
  };
  return hooks;
}

struct FaultCase {
  std::string name;
  bool copy;  // cloud_copy_file instead of cloud_write_text_file
  util::WriteHooks hooks;
  std::string expected;
};

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, ReportsTheFailureAndKeepsTheFormerFile) {
  const FaultCase& c = GetParam();
  TempDir dir;
  write_bytes(dir / "out/meta.json", kOld);
  write_bytes(dir / "src", kNew);
  util::Status s = c.copy ? cloud_copy_file(dir / "src", dir / "out/meta.json", c.hooks)
                          : cloud_write_text_file(dir / "out/meta.json", kNew, c.hooks);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), c.expected);
  EXPECT_EQ(read_bytes(dir / "out/meta.json"), kOld);
  EXPECT_EQ(entry_count(dir / "out"), 1u) << "the temporary file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, InjectedFault,
    ::testing::Values(
        FaultCase{"WriteDiskFull", false, failing_write(ENOSPC), "Failed to write file: No space left on device (os error 28)"},
        FaultCase{"WriteFlushFails", false, failing_sync(EIO), "Failed to write file: Input/output error (os error 5)"},
        FaultCase{"CopyDiskFull", true, failing_write(ENOSPC),
                  "Failed to write destination: No space left on device (os error 28)"},
        FaultCase{"CopyFlushFails", true, failing_sync(EIO), "Failed to write destination: Input/output error (os error 5)"}),
    [](const auto& info) { return info.param.name; });

// The point at which a child process is killed while it replaces the file.
struct KillCase {
  std::string name;
  bool copy;
  std::function<void(util::WriteHooks&)> arm;  // installs the kill
  bool after_return;                              // kill only once the command has answered
  const std::string* expected;
};

[[noreturn]] void die() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(1);  // not reached
}

void kill_mid_write(util::WriteHooks& h) {
  h.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
    (void)!::write(fd, data, size / 3);
    die();
  };
}
void kill_before_rename(util::WriteHooks& h) { h.before_rename = [] { die(); }; }
void no_kill(util::WriteHooks&) {}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class KilledWriter : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledWriter, LeavesTheOldOrTheNewFileNeverATornOne) {
  const KillCase& c = GetParam();
  TempDir dir;
  write_bytes(dir / "invoice.db", kOld);
  write_bytes(dir / "src", kNew);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    util::WriteHooks hooks;
    c.arm(hooks);
    util::Status s = c.copy ? cloud_copy_file(dir / "src", dir / "invoice.db", hooks)
                            : cloud_write_text_file(dir / "invoice.db", kNew, hooks);
    if (c.after_return && s.ok()) die();
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child must die at the kill point";
  std::string content = read_bytes(dir / "invoice.db");
  EXPECT_EQ(content.size(), c.expected->size());
  EXPECT_TRUE(content == *c.expected) << "file is torn";

  // The next write of the same file clears what the killed writer left.
  const util::Status later = c.copy ? cloud_copy_file(dir / "src", dir / "invoice.db")
                                    : cloud_write_text_file(dir / "invoice.db", kNew);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"invoice.db", "src"}));
}

INSTANTIATE_TEST_SUITE_P(Crashes, KilledWriter,
                         ::testing::Values(KillCase{"WriteKilledMidWrite", false, kill_mid_write, false, &kOld},
                                           KillCase{"WriteKilledBeforeRename", false, kill_before_rename, false, &kOld},
                                           KillCase{"WriteKilledAfterAnswer", false, no_kill, true, &kNew},
                                           KillCase{"CopyKilledMidWrite", true, kill_mid_write, false, &kOld},
                                           KillCase{"CopyKilledBeforeRename", true, kill_before_rename, false, &kOld},
                                           KillCase{"CopyKilledAfterAnswer", true, no_kill, true, &kNew}),
                         [](const auto& info) { return info.param.name; });

// Only what a dead writer left is cleared: a file of the exact temporary
// form that no process holds. A writer still at work in another process, look-
// alike names, the temporary files of another target, a directory and a link
// of the form all stay.
TEST(AbandonedTempFiles, OnlyThoseOfADeadWriterAreCleared) {
  TempDir dir;
  write_bytes(dir / "invoice.db", kOld);
  const std::vector<std::string> kept = {
      ".invoice.db.tmp-0123456789aB", ".invoice.db.tmp-0123456789a", "invoice.db.tmp-0123456789ab",
      ".invoice.db.tmp-0123456789abc", ".meta.json.tmp-0123456789ab", ".invoice.db.copying"};
  for (const auto& name : kept) write_bytes(dir / name, "x");
  write_bytes(dir / ".invoice.db.tmp-0123456789ab", "left by a killed push");
  std::filesystem::create_directory(dir / ".invoice.db.tmp-aaaaaaaaaaaa");
  std::filesystem::create_symlink(dir / "invoice.db", dir / ".invoice.db.tmp-bbbbbbbbbbbb");

  // A writer in another process, stopped in the middle of its write until
  // the parent has written the same file.
  int go[2], started[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(started), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    util::WriteHooks hooks;
    hooks.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
      char c = 0;
      (void)!::write(started[1], "s", 1);
      (void)!::read(go[0], &c, 1);
      return ::write(fd, data, size);
    };
    ::_exit(cloud_write_text_file(dir / "invoice.db", "from the other writer", hooks).ok() ? 0 : 3);
  }
  char c = 0;
  ASSERT_EQ(::read(started[0], &c, 1), 1);

  ASSERT_TRUE(cloud_write_text_file(dir / "invoice.db", kNew).ok());
  std::vector<std::string> left = names_in(dir.path());
  std::vector<std::string> expected = kept;
  for (const char* name : {"invoice.db", ".invoice.db.tmp-aaaaaaaaaaaa", ".invoice.db.tmp-bbbbbbbbbbbb"}) {
    expected.push_back(name);
  }
  // The other writer's own temporary file is the one name not known ahead.
  auto theirs = std::find_if(left.begin(), left.end(), [&](const std::string& n) {
    return n.rfind(".invoice.db.tmp-", 0) == 0 && n.size() == 28 &&
           std::find(expected.begin(), expected.end(), n) == expected.end();
  });
  ASSERT_NE(theirs, left.end()) << "the live writer's file was removed";
  EXPECT_NE(*theirs, ".invoice.db.tmp-0123456789ab") << "the dead writer's file stayed";
  left.erase(theirs);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer finished its write";
  EXPECT_EQ(read_bytes(dir / "invoice.db"), "from the other writer");
}

}  // namespace
