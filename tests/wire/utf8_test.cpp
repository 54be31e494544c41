/*
 * Runs the same bytes through a strict check, which describes the first bad sequence, and a lossy
 * conversion, which replaces each bad sequence and keeps the rest.
 */
#include "wire/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char* name;
  // A std::string built with a length can hold the zero byte of EmbeddedNul, where a char pointer
  // would seem to end.
  std::string bytes;
  std::string error;  // empty when valid
  std::string lossy;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ReportsTheFirstBadSequenceAndReplacesEachOne) {
  const auto& c = GetParam();
  auto s = wire::check_utf8(c.bytes);
  EXPECT_EQ(s.ok() ? std::string() : s.error(), c.error);
  EXPECT_EQ(wire::utf8_lossy(c.bytes), c.lossy);
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string R = "\xef\xbf\xbd";

// The reported length covers the bytes that could still begin a valid sequence: f0 9f 41 breaks at
// the third byte, so two bytes become one replacement and 41 stays as A. In ed a0 80 the second
// byte already cannot follow ed, so each byte fails alone and there are three replacements. If the
// input just ends too early, the error says incomplete and gives no length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"Ascii", "plain", "", "plain"},
        Utf8Case{"FourByte", "\xf0\x9f\x98\x80", "", "\xf0\x9f\x98\x80"},
        Utf8Case{"LoneContinuation", "a\x80" "b", "invalid utf-8 sequence of 1 bytes from index 1",
                 "a" + R + "b"},
        Utf8Case{"Overlong", "\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0", R + R},
        Utf8Case{"Surrogate", "\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 R + R + R},
        Utf8Case{"AboveMaximum", "\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 R + R + R + R},
        Utf8Case{"BadThirdOfFour", "\xf0\x9f\x41", "invalid utf-8 sequence of 2 bytes from index 0",
                 R + "A"},
        Utf8Case{"BadFourthOfFour", "x\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 1",
                 "x" + R + "z"},
        Utf8Case{"CutOff", "ok\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2", "ok" + R},
        Utf8Case{"Empty", "", "", ""},
        Utf8Case{"EmbeddedNul", std::string("a\0b", 3), "", std::string("a\0b", 3)},
        Utf8Case{"TwoThreeFourByte", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "",
                 "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
        Utf8Case{"OverlongThreeByte", "\xe0\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0",
                 R + R + R},
        // A sequence cut off by the end is one replacement, not one per byte.
        Utf8Case{"CutOffThreeByte", "ok\xe2\x82", "incomplete utf-8 byte sequence from index 2", "ok" + R},
        Utf8Case{"InvalidLead", "\xff", "invalid utf-8 sequence of 1 bytes from index 0", R}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
