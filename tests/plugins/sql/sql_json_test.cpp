// Values across the IPC boundary: parameters from JSON and rows to JSON with
// their columns in result order.
#include "plugins/sql/sql_json.h"

#include <gtest/gtest.h>

namespace plugins::sql {
namespace {

using nlohmann::json;

// Parameter cases pair one JSON value with the db::Value it must become. The row tests build rows
// by hand around a shared column list and compare dumped text, where key order and number form
// show. The last test holds the direct text writer to the dump of the tree built from the same
// rows.
struct ParamCase {
  const char* label;
  json in;
  db::Value out;
};

class ValueFromJson : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ValueFromJson, BindsAsTheMatchingStorageClass) { EXPECT_EQ(value_from_json(GetParam().in), GetParam().out); }

// Booleans become the integers 1 and 0. The unsigned value 18446744073709551615 lies above the
// signed 64-bit maximum 9223372036854775807, so it is bound as a real instead of wrapping to a
// negative integer. Arrays and objects are bound as their compact JSON text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFromJson,
    ::testing::Values(ParamCase{"null", nullptr, nullptr}, ParamCase{"true", true, std::int64_t{1}},
                      ParamCase{"false", false, std::int64_t{0}}, ParamCase{"negative", -3, std::int64_t{-3}},
                      ParamCase{"large_unsigned", json(std::uint64_t{18446744073709551615u}), 18446744073709551615.0},
                      ParamCase{"real", 1.5, 1.5}, ParamCase{"text", "Grüße", std::string("Grüße")},
                      ParamCase{"empty_text", "", std::string()},
                      ParamCase{"array_as_json_text", json::array({1, "a"}), std::string("[1,\"a\"]")},
                      ParamCase{"object_as_json_text", json{{"k", 1}}, std::string("{\"k\":1}")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RowsToJson, KeepsResultColumnOrderAndMapsEachValue) {
  auto cols = std::make_shared<std::vector<db::Column>>(std::vector<db::Column>{
      {"zeta", "TEXT"}, {"alpha", "INTEGER"}, {"mid", "REAL"}, {"none", ""}, {"bytes", "BLOB"}});
  std::vector<db::Row> rows = {
      {cols, {std::string("z"), std::int64_t{1}, 2.0, nullptr, db::Blob{1, 2}}},
  };
  // ordered_json keeps insertion order; the default json type would sort the keys and put alpha
  // before zeta.
  auto j = rows_to_json<nlohmann::ordered_json>(rows);
  EXPECT_EQ(j.dump(), R"([{"zeta":"z","alpha":1,"mid":2.0,"none":null,"bytes":[1,2]}])");
}

// The second id overwrites the value 1 with 2 but adds no key, so three columns give an object of
// two keys.
TEST(RowsToJson, RepeatedColumnKeepsFirstPlaceAndLaterValue) {
  auto cols = std::make_shared<std::vector<db::Column>>(
      std::vector<db::Column>{{"id", "INTEGER"}, {"name", "TEXT"}, {"id", "INTEGER"}});
  std::vector<db::Row> rows = {{cols, {std::int64_t{1}, std::string("a"), std::int64_t{2}}}};
  EXPECT_EQ(rows_to_json<nlohmann::ordered_json>(rows).dump(), R"([{"id":2,"name":"a"}])");
}

TEST(RowsToJsonText, WritesTheSameTextAsTheTree) {
  auto cols = std::make_shared<std::vector<db::Column>>(std::vector<db::Column>{
      {"zeta", "TEXT"}, {"alpha", "INTEGER"}, {"mid", "REAL"}, {"none", ""}, {"bytes", "BLOB"}});
  auto dup = std::make_shared<std::vector<db::Column>>(
      std::vector<db::Column>{{"id", "INTEGER"}, {"name", "TEXT"}, {"id", "INTEGER"}});
  // The cases cover no rows, characters that need escapes, an empty blob, a repeated column and
  // bytes that are not UTF-8. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
  // detour through floating point would change it.
  std::vector<std::vector<db::Row>> cases = {
      {},
      {{cols, {std::string("quote \" back \\ tab\t nl\n \x01 Grüße"), std::int64_t{-7}, 1.5, nullptr, db::Blob{}}},
       {cols, {std::string(""), std::int64_t{9007199254740993}, 2.0, std::string("x"), db::Blob{0, 255}}}},
      {{dup, {std::int64_t{1}, std::string("a"), std::int64_t{2}}}},
      {{cols, {std::string("\xff\xfe broken"), std::int64_t{0}, 1e300, nullptr, db::Blob{7}}}},
  };
  for (const auto& rows : cases) {
    // The replace handler is needed for the \xff\xfe row: the default strict handler throws on
    // invalid UTF-8.
    EXPECT_EQ(rows_to_json_text(rows),
              rows_to_json<nlohmann::ordered_json>(rows).dump(-1, ' ', false,
                                                              nlohmann::ordered_json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace plugins::sql
