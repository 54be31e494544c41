/*
 * Checks decoding and encoding against known texts, then joins the two in a round trip. Each
 * decode case goes through one parameterised test that compares success first and then the bytes
 * or the exact error text. The decoder is held to strict input: padding must be present, nothing
 * may follow it, and unused bits must be zero.
 */
#include "wire/base64.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  // Becomes part of the test's name through the lambda below, so it must be unique and free of
  // spaces and punctuation.
  const char* name;
  std::string input;
  bool ok;
  std::string expected;  // bytes when ok, error text otherwise
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, AnswersBytesOrTheDecoderText) {
  const auto& c = GetParam();
  auto r = wire::base64_decode(c.input);
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("decoded") : r.error());
  if (c.ok) {
    EXPECT_EQ(*r, c.expected);
  } else {
    EXPECT_EQ(r.error(), c.expected);
  }
}

// Symbol errors give the byte's decimal value and zero-based offset: in "Zm9v-mFy" the '-' is 45
// at 4. In "Zh==" the h stands for 100001; the single decoded byte takes its top two bits, and the
// 0001 left over is not zero, so h is refused. A lone fifth symbol is a length error only if it
// belongs to the alphabet: "Zm9v=" reports the '=' instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", true, ""},
        DecodeCase{"OneByte", "Zg==", true, "f"},
        DecodeCase{"TwoBytes", "Zm8=", true, "fo"},
        DecodeCase{"ThreeBytes", "Zm9v", true, "foo"},
        DecodeCase{"SixBytes", "Zm9vYmFy", true, "foobar"},
        DecodeCase{"AllAlphabet", "+/+/", true, "\xfb\xff\xbf"},
        DecodeCase{"HyphenInBody", "Zm9v-mFy", false, "Invalid symbol 45, offset 4."},
        DecodeCase{"HyphenInLastGroup", "Zm9vYm-y", false, "Invalid symbol 45, offset 6."},
        DecodeCase{"PaddingInBody", "Zg==Zm9v", false, "Invalid symbol 61, offset 2."},
        DecodeCase{"PaddingTooEarly", "Z===", false, "Invalid symbol 61, offset 1."},
        DecodeCase{"PaddingFirst", "====", false, "Invalid symbol 61, offset 0."},
        DecodeCase{"SymbolAfterPadding", "Zm=v", false, "Invalid symbol 61, offset 2."},
        DecodeCase{"ExtraPaddingGroup", "Zm9v====", false, "Invalid symbol 61, offset 4."},
        DecodeCase{"TrailingNewline", "Zm9v\n", false, "Invalid symbol 10, offset 4."},
        DecodeCase{"TrailingNewlineAfterPadding", "Zg==\n", false, "Invalid symbol 10, offset 4."},
        DecodeCase{"LoneSymbol", "Zm9vY", false, "Invalid input length: 5"},
        DecodeCase{"SingleSymbol", "Z", false, "Invalid input length: 1"},
        DecodeCase{"LonePadding", "Zm9v=", false, "Invalid symbol 61, offset 4."},
        DecodeCase{"StrippedPaddingOne", "Zg", false, "Invalid padding"},
        DecodeCase{"StrippedPaddingTwo", "Zm8", false, "Invalid padding"},
        DecodeCase{"ShortPadding", "Zg=", false, "Invalid padding"},
        DecodeCase{"TooMuchPadding", "Zm8==", false, "Invalid symbol 61, offset 3."},
        DecodeCase{"TrailingBitsOneByte", "Zh==", false, "Invalid last symbol 104, offset 1."},
        DecodeCase{"TrailingBitsTwoBytes", "Zm9=", false, "Invalid last symbol 57, offset 2."},
        DecodeCase{"NonAscii", "Zm\xc3\xa4v", false, "Invalid symbol 195, offset 2."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Encode, PadsAndUnpads) {
  EXPECT_EQ(wire::base64_encode(""), "");
  EXPECT_EQ(wire::base64_encode("f"), "Zg==");
  EXPECT_EQ(wire::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(wire::base64_encode("foo"), "Zm9v");
  EXPECT_EQ(wire::base64_encode_unpadded("f"), "Zg");
  EXPECT_EQ(wire::base64_encode_unpadded("fo"), "Zm8");
  // 32 bytes are ten groups of three with two left over, hence 40 + 3 symbols and one '='.
  EXPECT_EQ(wire::base64_encode(std::string(32, '\0')), std::string(43, 'A') + "=");
}

TEST(Base64Encode, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37 and 74 end in no, two and one
  // padding signs.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    auto r = wire::base64_decode(wire::base64_encode(all.substr(0, len)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, all.substr(0, len));
  }
}

}  // namespace
