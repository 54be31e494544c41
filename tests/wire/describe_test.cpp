// The one description of a JSON value that argument and record errors use.
#include <gtest/gtest.h>

#include "wire/json_reader.h"

namespace {

struct DescribeCase {
  const char* name;
  nlohmann::ordered_json value;
  const char* expected;
};

class Describe : public testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, NamesTheValueAsTheReaderDoes) {
  const auto& c = GetParam();
  EXPECT_EQ(wire::describe(c.value), c.expected);
  // json and ordered_json are different types, so this line converts the value and asks describe
  // through the other one.
  EXPECT_EQ(wire::describe(nlohmann::json(c.value)), c.expected) << "both JSON flavours read alike";
}

// The stored kind decides the word, not the size: 1000.0 is a floating point although it is whole,
// and UINT64_MAX is still an integer though it exceeds the signed 64-bit range. Strings come
// quoted and escaped, while the empty array and object give a bare word.
INSTANTIATE_TEST_SUITE_P(
    Values, Describe,
    testing::Values(DescribeCase{"Null", nullptr, "null"}, DescribeCase{"True", true, "boolean `true`"},
                    DescribeCase{"Integer", 5, "integer `5`"}, DescribeCase{"Negative", -3, "integer `-3`"},
                    DescribeCase{"Huge", UINT64_MAX, "integer `18446744073709551615`"},
                    DescribeCase{"Fraction", 1.5, "floating point `1.5`"},
                    // A whole real keeps its ".0", as peers write it.
                    DescribeCase{"WholeReal", 1000.0, "floating point `1000.0`"},
                    DescribeCase{"String", "x\"y", "string \"x\\\"y\""},
                    DescribeCase{"Array", nlohmann::ordered_json::array(), "sequence"},
                    DescribeCase{"Object", nlohmann::ordered_json::object(), "map"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
