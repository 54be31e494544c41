/*
 * Checks that a result holds either a value or an error text, and that a chain of steps joined by
 * PEMBRIX_TRY stops at its first error.
 */
#include "util/result.h"

#include <gtest/gtest.h>

TEST(Result, CarriesValueOrErrorText) {
  util::Result<int> good = 4;
  util::Result<int> bad = util::err("Failed to read file: gone");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to read file: gone");
  // A Status carries no value, so a default-made one already means success.
  util::Status done;
  util::Status failed = util::err("x");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error(), "x");
}

namespace {

util::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return util::err(std::string("not a digit: ") + c);
  return c - '0';
}

// Two steps through PEMBRIX_TRY into a Result of another type.
util::Result<std::string> sum_of_digits(char a, char b) {
  // For 'x' this line returns "not a digit: x" from sum_of_digits and b is never parsed; for '3'
  // the function goes on and reads the digit as *first.
  PEMBRIX_TRY(first, parse_digit(a));
  PEMBRIX_TRY(second, parse_digit(b));
  return std::to_string(*first + *second);
}

}  // namespace

TEST(Result, TryGoesOnWithTheValueOrReturnsTheFirstError) {
  struct Case {
    char a, b;
    bool ok;
    std::string text;  // the sum, or the error
  };
  for (const auto& c : std::initializer_list<Case>{
           {'3', '4', true, "7"},
           {'x', '4', false, "not a digit: x"},
           {'3', 'y', false, "not a digit: y"},
           {'x', 'y', false, "not a digit: x"},
       }) {
    auto r = sum_of_digits(c.a, c.b);
    ASSERT_EQ(r.ok(), c.ok) << c.a << c.b;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.a << c.b;
  }
}
