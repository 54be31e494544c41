// Reals as the shortest exact decimal, laid out the way peers write them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "wire/json_writer.h"

namespace wire {
namespace {

// In these cases plain digits serve from 0.00001 up to 1e15, and an exponent takes over at 1e-6
// and at 1e16, so 1.25e-5 becomes 0.0000125 but 1.5e-6 keeps its exponent. Exponents have no plus
// sign or leading zero, and negative zero keeps its sign.
TEST(FormatReal, AlwaysCarriesAFractionOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {19.0, "19.0"},
           {0.1, "0.1"},
           {1e-7, "1e-7"},
           {-0.0, "-0.0"},
           {0.0, "0.0"},
           {1.5, "1.5"},
           {-2.75, "-2.75"},
           {123.456, "123.456"},
           {0.0001, "0.0001"},
           {0.00001, "0.00001"},
           {1.25e-5, "0.0000125"},
           {1e-6, "1e-6"},
           {1.5e-6, "1.5e-6"},
           {1e15, "1000000000000000.0"},
           {1e16, "1e16"},
           {1.5e300, "1.5e300"},
           {1234567890123456.8, "1234567890123456.8"},
           {0.30000000000000004, "0.30000000000000004"},
           {5e-324, "5e-324"},
           {1.7976931348623157e308, "1.7976931348623157e308"},
       }) {
    EXPECT_EQ(format_real(c.value), c.text) << c.text;
  }
}

TEST(FormatReal, ReadsBackAsTheSameDouble) {
  std::mt19937_64 gen(20240501);  // fixed seed: the same values every run
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t bits = gen();
    // Random bits spread over signs and exponents, so tiny and huge values turn up alike.
    std::memcpy(&d, &bits, sizeof d);
    // NaN and the infinities have no decimal digits to read back, and NaN would not even equal
    // itself.
    if (!std::isfinite(d)) continue;
    const auto text = format_real(d);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

// The calls give only values, keys and brackets; commas and colons are left to the writer.
TEST(JsonWriter, WritesCompactNestedValues) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  w.uint(18446744073709551615u);
  // JSON has no NaN, so the writer puts null in its place.
  w.real(std::numeric_limits<double>::quiet_NaN());
  w.boolean(false);
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("b");
  w.string("/\x7f");
  w.end_object();
  EXPECT_EQ(w.text(), "{\"a\":[-1,18446744073709551615,null,false,{}],\"b\":\"/\x7f\"}");
}

// Every character above U+007F becomes its \u escape, four- and three-byte
// sequences included, and the text reads back as the same value.
TEST(AsciiJsonText, EscapesEveryCharacterAboveAscii) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A character beyond U+FFFF needs two escapes: U+1F600 less 0x10000 is 0xF600, whose top ten
  // bits give d83d and low ten bits de00. The escaped quote in the first case is already ASCII and
  // stays as it is.
  const std::vector<Case> cases = {
      {R"({"ok":true,"value":[1,"a\"b"]})", R"({"ok":true,"value":[1,"a\"b"]})"},
      {"[\"K\xc3\xb6ln\",\"Z\xc3\xbcrich\"]", R"(["K\u00f6ln","Z\u00fcrich"])"},
      {"\"\xe2\x82\xac 5\"", R"("\u20ac 5")"},
      {"\"\xf0\x9f\x98\x80!\"", R"("\ud83d\ude00!")"},
      {"\"\xc2\x80\xdf\xbf\xef\xbf\xbf\"", R"("\u0080\u07ff\uffff")"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_json_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wire
