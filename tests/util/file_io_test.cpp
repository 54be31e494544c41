// The error text style of the file layer.
#include "util/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(OsError, NamesTheCauseAndTheNumber) {
  EXPECT_EQ(util::os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(util::os_error(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
}

}  // namespace
