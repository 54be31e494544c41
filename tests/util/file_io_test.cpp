// The error text style of the file layer.
#include "util/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace {

// Either a raw errno value or a std::error_code is accepted. The numbers in the texts are those of
// Linux, where ENOENT is 2 and EISDIR is 21.
TEST(OsError, NamesTheCauseAndTheNumber) {
  EXPECT_EQ(util::os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(util::os_error(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
}

TEST(ReadFile, WordsSystemErrorsWithOrWithoutTheirNumber) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    // Owned here, since dir.path().string() is a temporary that a plain pointer would outlive.
    std::string path;
    const char* with_number;
    const char* plain;
  };
  const Case cases[] = {
      {"missing file", dir / "missing", "No such file or directory (os error 2)", "No such file or directory"},
      {"a directory", dir.path().string(), "Is a directory (os error 21)", "Is a directory"},
      // Not a system error: the same text either way.
      {"relative path", "relative", "path must be absolute", "path must be absolute"},
  };
  for (const auto& c : cases) {
    auto numbered = util::read_file(c.path);
    ASSERT_FALSE(numbered) << c.name;
    EXPECT_EQ(numbered.error(), c.with_number) << c.name;
    // Left out, as in the call above, the second argument means the numbered text; Plain has to be
    // asked for.
    auto plain = util::read_file(c.path, util::OsText::Plain);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(plain.error(), c.plain) << c.name;
  }
  // A successful read ignores the style: the content comes back unchanged.
  testing_support::write_bytes(dir / "present", "content");
  EXPECT_EQ(util::read_file(dir / "present", util::OsText::Plain).value(), "content");
}

}  // namespace
