// The fast readings of snapshot texts give exactly what the full JSON reader
// gives, and leave every other text to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/compact_snapshot.h"
#include "sync/flat_row.h"
#include "sync/record_json.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"

namespace devsync {
namespace {

using namespace std::string_literals;

struct RowCase {
  const char* name;
  std::string text;
  bool fast;  // whether the fast reading takes it
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class FlatRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(FlatRow, GivesTheFullReadersValuesOrLeavesTheText) {
  auto fast = read_flat_row(GetParam().text);
  ASSERT_EQ(fast.has_value(), GetParam().fast);
  if (!fast) return;
  auto full = nlohmann::json::parse(GetParam().text);
  ASSERT_EQ(fast->size(), full.size());
  std::size_t i = 0;
  for (const auto& [key, value] : full.items()) {
    EXPECT_EQ((*fast)[i].first, key);
    EXPECT_EQ((*fast)[i].second, snapshot_bound_value(value)) << key;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FlatRow,
    ::testing::Values(
        RowCase{"Empty", "{}", true}, RowCase{"SpacedEmpty", " { } ", true},
        RowCase{"Scalars",
                R"({"a":null,"b":true,"c":false,"d":0,"e":-0,"f":-12,"g":3.0,"h":1e3,"i":-2.5E-3,"j":"x y"})", true},
        RowCase{"IntegerLimits", R"({"a":9223372036854775807,"b":-9223372036854775808})", true},
        RowCase{"BeyondSignedBecomesReal", R"({"a":18446744073709551615,"b":-9223372036854775809})", true},
        RowCase{"NonAscii", "{\"name\":\"Müller & Söhne €\"}", true},
        RowCase{"SpacesBetweenTokens", "{ \"a\" : 1 , \"b\" : \"x\" }", true},
        RowCase{"Escapes", R"({"a":"say \"hi\"\n"})", false}, RowCase{"Nested", R"({"a":[1,2]})", false},
        RowCase{"Object", R"({"a":{"b":1}})", false}, RowCase{"Unsorted", R"({"b":1,"a":2})", false},
        RowCase{"RepeatedKey", R"({"a":1,"a":2})", false}, RowCase{"LeadingZero", R"({"a":01})", false},
        RowCase{"BareMinus", R"({"a":-})", false}, RowCase{"Trailing", R"({"a":1}x)", false},
        RowCase{"Array", "[1]", false}, RowCase{"ControlInString", "{\"a\":\"x\ty\"}", false},
        RowCase{"NotUtf8", "{\"a\":\"\xff\"}", false}, RowCase{"Unclosed", R"({"a":1)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A received payload read by the flat reader is the very object the full
// reader gives (the same members, values and number kinds), in any key
// order; anything else is left to the full reader.
class FlatObject : public ::testing::TestWithParam<RowCase> {};

TEST_P(FlatObject, IsTheFullReadersObjectOrLeavesTheText) {
  auto fast = read_flat_object(GetParam().text);
  ASSERT_EQ(fast.has_value(), GetParam().fast);
  if (!fast) return;
  auto full = nlohmann::json::parse(GetParam().text);
  EXPECT_EQ(fast->dump(), full.dump());
  ASSERT_EQ(fast->size(), full.size());
  for (const auto& [key, value] : full.items()) {
    const auto& mine = fast->at(key);
    EXPECT_EQ(mine.type(), value.type()) << key;
    EXPECT_EQ(mine.is_number_integer(), value.is_number_integer()) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FlatObject,
    ::testing::Values(
        RowCase{"Empty", "{}", true}, RowCase{"SpacedEmpty", " {\n} \t", true},
        RowCase{"Scalars", R"({"a":null,"b":true,"c":false,"d":0,"f":-12,"g":3.0,"h":1e3,"i":-2.5E-3,"j":"x y"})",
                true},
        RowCase{"IntegerLimits", R"({"a":9223372036854775807,"b":-9223372036854775808})", true},
        RowCase{"NonAscii", "{\"name\":\"Müller & Söhne €\"}", true},
        RowCase{"Unsorted", R"({"uuid":"x","b":1,"a":2})", true},
        RowCase{"RepeatedKeyKeepsTheLast", R"({"a":1,"b":2,"a":"three"})", true},
        RowCase{"BeyondSigned", R"({"a":9223372036854775808})", false},
        RowCase{"BelowSigned", R"({"a":-9223372036854775809})", false},
        RowCase{"Escapes", R"({"a":"say \"hi\"\n"})", false}, RowCase{"Nested", R"({"a":[1,2]})", false},
        RowCase{"Object", R"({"a":{"b":1}})", false}, RowCase{"LeadingZero", R"({"a":01})", false},
        RowCase{"Trailing", R"({"a":1}x)", false}, RowCase{"Array", "[1]", false},
        RowCase{"ControlInString", "{\"a\":\"x\ty\"}", false}, RowCase{"NotUtf8", "{\"a\":\"\xff\"}", false},
        RowCase{"Unclosed", R"({"a":1)", false}, RowCase{"Overflow", R"({"a":1e400})", false}),
    [](const auto& info) { return std::string(info.param.name); });

SnapshotData sample() {
  SnapshotData s;
  s.version = 1;
  s.exported_at = "2024-05-01T12:00:00.123+00:00";
  s.device_id = "dev-\"1\"";
  s.hlc_cursor = HLC{18446744073709551615ull, 4294967295u, "node\\1"};
  s.data.users = {R"({"id":1,"name":"Anna \"A\"","uuid":"u-1"})", "{}"};
  s.data.customers = {"{\"name\":\"tab\there, nul \0 and \x01\"}"s, "Müller €  \xF0\x9F\x98\x80"};
  s.data.company_info = {"{\"logo\":\"data:image/png;base64,AAAA/+==\"}"};
  return s;
}

TEST(CompactSnapshot, ReadsWhatThisProgramWritesAsTheFullReaderDoes) {
  const std::string text = write_json(sample());
  auto fast = read_compact_snapshot(text);
  ASSERT_TRUE(fast.has_value());
  // A leading blank puts the same text through the full reader.
  auto full = snapshot_data_from_json(" " + text);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(write_json(*fast), write_json(*full));
  EXPECT_EQ(fast->data.customers, sample().data.customers);
  EXPECT_EQ(fast->hlc_cursor, sample().hlc_cursor);
  EXPECT_TRUE(read_compact_snapshot(text + "\n").has_value());
}

// Another writer may escape what this one writes plainly: \u escapes of
// letters beyond ASCII and a surrogate pair resolve to the same text.
TEST(CompactSnapshot, ResolvesUnicodeEscapesToTheSameText) {
  std::string text = write_json(sample());
  auto replace = [&text](std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("M\xC3\xBCller \xE2\x82\xAC", "M\\u00fcller \\u20AC");
  replace("\xF0\x9F\x98\x80", "\\ud83d\\ude00");
  auto fast = read_compact_snapshot(text);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->data.customers, sample().data.customers);
  EXPECT_EQ(write_json(*fast), write_json(sample()));
}

// The reading straight from the gzip member takes what read_compact_snapshot
// takes of the member's text, and gives the same members and rows.
void expect_member_reading_as_of_text(const std::string& text) {
  auto whole = read_compact_snapshot(text);
  SnapshotData head;
  std::vector<std::vector<std::string>> rows(9);
  auto read = read_compact_snapshot_member(compress_snapshot(text).value(), head,
                                           [&rows](std::size_t table, std::string_view row) {
                                             rows.at(table).emplace_back(row);
                                             return util::Status{};
                                           });
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(*read, whole.has_value());
  if (!whole) return;
  SnapshotData got = head;
  got.data = SnapshotEntities{rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8]};
  EXPECT_TRUE(got == *whole);
  std::array<std::uint64_t, 9> counts{};
  SnapshotData checked_head;
  auto checked = read_compact_snapshot_member(compress_snapshot(text).value(), checked_head, nullptr, &counts);
  ASSERT_TRUE(checked && *checked);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(counts[i], rows[i].size());
}

TEST(CompactSnapshot, FromTheMemberReadsAsFromTheText) {
  expect_member_reading_as_of_text(write_json(sample()));
  expect_member_reading_as_of_text(write_json(sample()) + " \n");
  // Rows far longer than the piece inflated at once, escapes and letters
  // beyond ASCII wherever a piece may end.
  SnapshotData big = sample();
  std::string row = "{\"pdf_data\":\"";
  for (int i = 0; i < 40000; ++i) row += i % 7 == 0 ? "\\\"\\\\" : i % 5 == 0 ? "\xC3\xBC\\u00e4" : "abc";
  row += "\"}";
  for (int i = 0; i < 30; ++i) big.data.invoices.push_back(row.substr(0, row.size() - 2 - i * 37) + "\"}");
  for (int i = 0; i < 5000; ++i) big.data.products.push_back("{\"id\":" + std::to_string(i) + ",\"name\":\"\u00e4\"}");
  expect_member_reading_as_of_text(write_json(big));
  // Refused by both: a control character, a cut escape, a lone surrogate,
  // bytes that are not UTF-8, a text cut short.
  std::string text = write_json(sample());
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {"Anna", "An\x01na"}, {"Anna", "Anna\\u12"}, {"Anna", "\\udc00"}, {"Anna", "\xC3("},
           {"Anna", "\xED\xA0\x80"}}) {
    std::string bad = text;
    bad.replace(bad.find(from), from.size(), to);
    expect_member_reading_as_of_text(bad);
  }
  expect_member_reading_as_of_text(text.substr(0, text.size() - 40));
}

// A member whose trailer does not match its text is not read.
TEST(CompactSnapshot, FromAMemberThatDoesNotInflateWholeIsNotRead) {
  std::string gz = compress_snapshot(write_json(sample())).value();
  gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5a);
  SnapshotData head;
  auto read = read_compact_snapshot_member(gz, head, nullptr);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

struct SnapshotCase {
  const char* name;
  std::string text;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class CompactSnapshotLeaves : public ::testing::TestWithParam<SnapshotCase> {};

// Texts of another form are not the fast reading's; the full reader then
// reads them or refuses them with its own error (as for the same text behind
// a blank, which only moves the error's column).
TEST_P(CompactSnapshotLeaves, TextsOfAnotherForm) {
  EXPECT_FALSE(read_compact_snapshot(GetParam().text).has_value());
  auto full = snapshot_data_from_json(GetParam().text);
  auto spaced = snapshot_data_from_json(" " + GetParam().text);
  ASSERT_EQ(full.ok(), spaced.ok());
  if (full) {
    EXPECT_EQ(write_json(*full), write_json(*spaced));
  }
}

const std::string kData = R"({"users":[],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],)"
                          R"("quotes":[],"quote_items":[],"products":[],"company_info":[]})";
const std::string kHead = R"({"version":1,"exported_at":"t","device_id":"d",)"
                          R"("hlc_cursor":{"wall_time":5,"logical":0,"node_id":"n"},"data":)";

TEST_P(CompactSnapshotLeaves, AlsoFromTheirMember) { expect_member_reading_as_of_text(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Texts, CompactSnapshotLeaves,
    ::testing::Values(
        SnapshotCase{"Spaced", "{ \"version\":1" + kHead.substr(12) + kData + "}"},
        SnapshotCase{"Reordered", R"({"exported_at":"t","version":1,"device_id":"d",)"
                                  R"("hlc_cursor":{"wall_time":5,"logical":0,"node_id":"n"},"data":)" + kData + "}"},
        SnapshotCase{"VersionTooLarge", "{\"version\":4294967296" + kHead.substr(12) + kData + "}"},
        SnapshotCase{"VersionFraction", "{\"version\":1.0" + kHead.substr(12) + kData + "}"},
        SnapshotCase{"LogicalTooLarge",
                     R"({"version":1,"exported_at":"t","device_id":"d","hlc_cursor":{"wall_time":5,)"
                     R"("logical":4294967296,"node_id":"n"},"data":)" + kData + "}"},
        SnapshotCase{"LoneSurrogate", R"({"version":1,"exported_at":"\ud800","device_id":"d",)"
                                      R"("hlc_cursor":{"wall_time":5,"logical":0,"node_id":"n"},"data":)" + kData + "}"},
        SnapshotCase{"ExtraMember", kHead + kData + ",\"more\":1}"},
        SnapshotCase{"TrailingCharacter", kHead + kData + "}x"},
        SnapshotCase{"MissingTable", kHead + R"({"users":[]}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devsync
