#include "util/result.h"

#include <gtest/gtest.h>

TEST(Result, CarriesValueOrErrorText) {
  util::Result<int> good = 4;
  util::Result<int> bad = util::err("Failed to read file: gone");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to read file: gone");
  util::Status done;
  util::Status failed = util::err("x");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error(), "x");
}
