// UTF-8 checks and the error text style of the file layer.
#include "cloud_backup/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// For valid input lossy equals bytes, so the conversion must leave good text untouched. The input
// is a std::string because EmbeddedNul would end early as a C string.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidatesAndReplaces) {
  const auto& c = GetParam();
  EXPECT_EQ(file_io::is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(file_io::to_utf8_lossy(c.bytes), c.lossy);
}

const std::string kFffd = "\xEF\xBF\xBD";

// Each rejected byte gives its own replacement character: the cut-off E2 82 gives two, the
// surrogate ED A0 80 three. F4 90 80 80 would decode to 0x110000, one past the last code point
// 0x10FFFF. The literal "a\x80" "b" is split because b is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8,
    ::testing::Values(Utf8Case{"Empty", "", true, ""}, Utf8Case{"Ascii", "abc", true, "abc"},
                      Utf8Case{"EmbeddedNul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
                      Utf8Case{"TwoThreeFourByte", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true,
                               "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"LoneContinuation", "a\x80" "b", false, "a" + kFffd + "b"},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", false, kFffd + kFffd},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
                      Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
                      Utf8Case{"Truncated", "ok\xE2\x82", false, "ok" + kFffd + kFffd},
                      Utf8Case{"InvalidLead", "\xFF", false, kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain errno number and a std::error_code must give the same style of text.
TEST(OsError, NamesTheCauseAndTheNumber) {
  EXPECT_EQ(file_io::os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(file_io::os_error(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
}

}  // namespace
