// The application data directory: made on first use, and a folder that
// already exists open to other users is closed to them.
#include "shell/linux_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AppDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (old != nullptr) saved_ = old;
    // Kept apart from the text so that a variable set to nothing is restored as empty, not
    // removed.
    had_ = old != nullptr;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // A failed stat gives 0, which can never equal the expected 0700.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  testing_support::TempDir dir_;
  fs::path root_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(AppDataDir, ANewFolderAndAnOpenOneEndAtOwnerOnly) {
  const fs::path dir = root_ / "com.pembrix.invoice";
  // Zero stands for no folder beforehand; the other modes are set on an existing one.
  for (mode_t before : {mode_t{0}, mode_t{0755}, mode_t{0777}, mode_t{0750}, mode_t{0700}}) {
    fs::remove_all(dir);
    if (before != 0) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      // The mode passed to mkdir is reduced by the umask, so 0777 could end up as 0755; chmod sets
      // it exactly.
      ASSERT_EQ(::chmod(dir.c_str(), before), 0);
    }
    auto resolved = shell::make_linux_path_resolver("com.pembrix.invoice")->app_data_dir();
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(*resolved, dir);
    EXPECT_EQ(mode_of(dir), 0700u) << "was " << std::oct << before;
  }
}

}  // namespace
