// The fast readings of snapshot texts and sync messages give exactly what the
// full JSON reader gives, and leave every other text to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/compact_snapshot.h"
#include "sync/flat_row.h"
#include "sync/plain_message.h"
#include "sync/record_json.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"

namespace devsync {
namespace {

using namespace std::string_literals;

// Holds four fast JSON readers (flat rows, flat objects, snapshots, sync messages) to what the
// full reader gives for the same text. Tables of named texts state whether the fast reader must
// take each one, and the test bodies then compare values, or end there when the text is left
// alone. Snapshot texts are read twice, once as plain text and once compressed as a gzip member.
// Shared helpers run both readers on one text, so that tables and loops that build altered texts
// apply the same checks.
struct RowCase {
  const char* name;
  std::string text;
  bool fast;  // whether the fast reading takes it
};

// googletest finds this by the argument's type and uses it in failure messages. Without it the
// struct would be printed as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class FlatRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(FlatRow, GivesTheFullReadersValuesOrLeavesTheText) {
  auto fast = read_flat_row(GetParam().text);
  // Checked in both directions: taking a text meant for the full reader fails just as leaving one
  // meant for the fast reader does.
  ASSERT_EQ(fast.has_value(), GetParam().fast);
  // The return also keeps texts that are not JSON, such as {"a":01}, away from parse below, which
  // would throw on them.
  if (!fast) return;
  auto full = nlohmann::json::parse(GetParam().text);
  ASSERT_EQ(fast->size(), full.size());
  std::size_t i = 0;
  // The full reader's object hands out its members in ascending key order, and they are matched
  // with the fast row by position. So a row must come out sorted by key, and {"b":1,"a":2} could
  // not be matched in the order it is written.
  for (const auto& [key, value] : full.items()) {
    EXPECT_EQ((*fast)[i].first, key);
    // The fast row holds values in the form in which they are bound, so the full reader's value
    // goes through snapshot_bound_value before the two are compared.
    EXPECT_EQ((*fast)[i].second, snapshot_bound_value(value)) << key;
    ++i;
  }
}

// The integer cases stand on the edges of the signed 64-bit range: 9223372036854775807 and
// -9223372036854775808 still fit, while 18446744073709551615 and -9223372036854775809 do not. The
// row reader must take all four; FlatObject below leaves numbers outside the range to the full
// reader. In the raw strings a \n is a backslash and a letter, an escape for the JSON reader to
// resolve, whereas \t in the ordinary literal is a real tab inside the string.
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
  // As in FlatRow, a refused text must not reach parse: besides the malformed ones, 1e400 is too
  // large for a double and makes it throw.
  if (!fast) return;
  auto full = nlohmann::json::parse(GetParam().text);
  // Equal dumps show equal keys and values whatever the order in the text, since the object writes
  // its keys sorted.
  EXPECT_EQ(fast->dump(), full.dump());
  ASSERT_EQ(fast->size(), full.size());
  for (const auto& [key, value] : full.items()) {
    const auto& mine = fast->at(key);
    // The dump can't tell a signed 1 from an unsigned 1, as both are written "1", so the kind of
    // each value is compared by itself.
    EXPECT_EQ(mine.type(), value.type()) << key;
    EXPECT_EQ(mine.is_number_integer(), value.is_number_integer()) << key;
  }
}

// Key order does not matter here, and a repeated key is taken: {"a":1,"b":2,"a":"three"} must give
// two members, with "a" holding "three". The numbers 9223372036854775808 and -9223372036854775809
// each lie one step outside the signed 64-bit range and are left to the full reader.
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

// A snapshot built to strain the writer and the readers: quotes and backslashes in plain fields,
// the largest 64-bit and 32-bit values in the cursor, and several tables left empty. Later tests
// search its written text for "Anna", "Müller €" and the emoji, so these must stay.
SnapshotData sample() {
  SnapshotData s;
  s.version = 1;
  s.exported_at = "2024-05-01T12:00:00.123+00:00";
  s.device_id = "dev-\"1\"";
  s.hlc_cursor = HLC{18446744073709551615ull, 4294967295u, "node\\1"};
  s.data.users = {R"({"id":1,"name":"Anna \"A\"","uuid":"u-1"})", "{}"};
  // The s suffix keeps the literal's full length; without it the string would end at the \0. The
  // second row is not JSON at all, which shows that a row is carried as plain text and not parsed
  // here.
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
  // Comparing the two readers alone would miss a mistake they share, so the rows and the cursor
  // are also compared with the sample itself below.
  EXPECT_EQ(write_json(*fast), write_json(*full));
  EXPECT_EQ(fast->data.customers, sample().data.customers);
  EXPECT_EQ(fast->hlc_cursor, sample().hlc_cursor);
  // White space after the closing brace is still taken by the fast reading, unlike the blank in
  // front used above.
  EXPECT_TRUE(read_compact_snapshot(text + "\n").has_value());
}

// Another writer may escape what this one writes plainly: \u escapes of
// letters beyond ASCII and a surrogate pair resolve to the same text.
TEST(CompactSnapshot, ResolvesUnicodeEscapesToTheSameText) {
  std::string text = write_json(sample());
  // A failed ASSERT_NE leaves only this lambda, not the test, but it does so before replace would
  // throw on a position of npos.
  auto replace = [&text](std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("M\xC3\xBCller \xE2\x82\xAC", "M\\u00fcller \\u20AC");
  // The pair is joined as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600, which
  // is F0 9F 98 80 in UTF-8.
  replace("\xF0\x9F\x98\x80", "\\ud83d\\ude00");
  auto fast = read_compact_snapshot(text);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->data.customers, sample().data.customers);
  // Written again, the escapes are gone: the result equals the sample's own text, not the altered
  // one that was read.
  EXPECT_EQ(write_json(*fast), write_json(sample()));
}

// The reading straight from the gzip member takes what read_compact_snapshot
// takes of the member's text, and gives the same members and rows.
void expect_member_reading_as_of_text(const std::string& text) {
  auto whole = read_compact_snapshot(text);
  SnapshotData head;
  // One list for each of the nine tables, indexed by the table number the reader passes to the
  // callback.
  std::vector<std::vector<std::string>> rows(9);
  auto read = read_compact_snapshot_member(compress_snapshot(text).value(), head,
                                           [&rows](std::size_t table, std::string_view row) {
                                             // The row is copied into a string of its own, so
                                             // nothing here depends on the view after the callback
                                             // returns. With at(), a table number of 9 or more
                                             // throws instead of writing past the end.
                                             rows.at(table).emplace_back(row);
                                             return util::Status{};
                                           });
  // The result has two levels: the outer one says whether the call failed, the inner one whether
  // the text was taken. A text that is merely left must give success with false inside.
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(*read, whole.has_value());
  // For a text that both leave the comparison ends here, so this helper settles that the two
  // agree, not which way they decide. A test that needs a certain answer must ask for it
  // separately.
  if (!whole) return;
  SnapshotData got = head;
  // The reader fills only the head and hands the rows to the callback, so the snapshot is put
  // together here. Positions 0 to 8 must follow the member order of SnapshotEntities; a table
  // added there needs a new list, a new count and a new entry here.
  got.data = SnapshotEntities{rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8]};
  EXPECT_TRUE(got == *whole);
  std::array<std::uint64_t, 9> counts{};
  SnapshotData checked_head;
  // A second reading without a callback: it must take the same text and count the same rows for
  // each table though it hands none out.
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
  // The 40000 steps add pieces of 3, 4 or 8 bytes, 160000 bytes in all. The pieces hold
  // backslashes themselves, and these are escaped once more when the row is written as a string
  // inside the snapshot.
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
  // The shortened text is compressed afresh, so the gzip member itself is whole and only the JSON
  // in it breaks off.
  expect_member_reading_as_of_text(text.substr(0, text.size() - 40));
}

// A member whose trailer does not match its text is not read.
TEST(CompactSnapshot, FromAMemberThatDoesNotInflateWholeIsNotRead) {
  std::string gz = compress_snapshot(write_json(sample())).value();
  // A gzip member ends with four bytes of CRC-32 and four bytes of length, so the eighth byte from
  // the end is the first of the checksum. XOR with a nonzero value is sure to change it, while the
  // compressed data stays as it was and the mismatch shows only at the end.
  gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5a);
  SnapshotData head;
  auto read = read_compact_snapshot_member(gz, head, nullptr);
  // A damaged member is reported as not taken, not as an error.
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

// Needs no flag like the one in RowCase, as every text given to this suite must be left by the
// fast reading.
struct SnapshotCase {
  const char* name;
  std::string text;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

// Two tests share this fixture, so a text added to the table below is checked both as plain text
// and from a gzip member.
class CompactSnapshotLeaves : public ::testing::TestWithParam<SnapshotCase> {};

// Texts of another form are not the fast reading's; the full reader then
// reads them or refuses them with its own error (as for the same text behind
// a blank, which only moves the error's column).
TEST_P(CompactSnapshotLeaves, TextsOfAnotherForm) {
  EXPECT_FALSE(read_compact_snapshot(GetParam().text).has_value());
  // This call gets the text as it stands, the next one the same text behind a blank. Both must
  // succeed or both must fail, and when they succeed the snapshots must be written alike.
  auto full = snapshot_data_from_json(GetParam().text);
  auto spaced = snapshot_data_from_json(" " + GetParam().text);
  ASSERT_EQ(full.ok(), spaced.ok());
  if (full) {
    EXPECT_EQ(write_json(*full), write_json(*spaced));
  }
}

// The nine tables, all empty, in the compact form without blanks.
const std::string kData = R"({"users":[],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],)"
                          R"("quotes":[],"quote_items":[],"products":[],"company_info":[]})";
// Ends right after "data":, so a case adds kData and a closing brace to get a whole snapshot. Its
// first 12 characters are {"version":1, and substr(12) therefore begins at the comma before
// "exported_at"; a change to the start of this text must keep that count.
const std::string kHead = R"({"version":1,"exported_at":"t","device_id":"d",)"
                          R"("hlc_cursor":{"wall_time":5,"logical":0,"node_id":"n"},"data":)";

// The test above requires each of these texts to be left, so here the helper comes down to
// checking that the member's reading leaves it too.
TEST_P(CompactSnapshotLeaves, AlsoFromTheirMember) { expect_member_reading_as_of_text(GetParam().text); }

// Each case departs from the compact form in one respect. 4294967296 is 2^32, one more than an
// unsigned 32-bit number holds, and is tried both as the version and as the logical counter. Cases
// that change the version write their own opening and continue with kHead.substr(12).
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

// ---- Sync messages ----


// The fast reading, where it takes a text, gives the full reader's message;
// sync_message_from_json gives the full reader's message or error for every
// text.
void expect_read_as_by_the_full_reader(const std::string& text) {
  auto full = detail::sync_message_from_json_full(text);
  // Checked one way only: the fast reading may leave a text that the full reader accepts, but it
  // must not take one that the full reader refuses, nor read it differently.
  if (auto fast = read_plain_sync_message(text)) {
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*fast, *full);
  }
  auto read = sync_message_from_json(text);
  // The message is built only on failure, when exactly one of the two has an error: if the full
  // reader succeeded, it must be the other one's.
  ASSERT_EQ(read.ok(), full.ok()) << (full ? read.error() : full.error());
  if (full) {
    EXPECT_EQ(*read, *full);
  } else {
    // Falling back must not alter the error: callers see the full reader's own text.
    EXPECT_EQ(read.error(), full.error());
  }
}

// The payload is a string that itself contains JSON, hence its escaped quotes. The cases below
// look up pieces of this text, such as "c"} at its end or "logical":7, so a changed value here has
// to be changed there too.
const std::string kMessage =
    R"({"message_id":"m-1","device_id":"d-1","entity_type":"invoice","entity_uuid":"inv-1","operation":"upsert",)"
    R"("hlc":{"wall_time":1714564800123,"logical":7,"node_id":"d-1"},)"
    R"("encrypted_payload":"{\"id\":1,\"name\":\"Anna\"}","checksum":"c"})";

// kMessage with the first `from` replaced by `to`.
std::string message_with(std::string_view from, std::string_view to) {
  std::string text = kMessage;
  const auto at = text.find(from);
  // A search text that is missing would otherwise leave the message unaltered and the case would
  // test nothing. An exception is used because googletest's ASSERT macros can't stand in a
  // function that returns a value.
  if (at == std::string::npos) throw std::logic_error("not in the message: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// Who reads a text: the fast reading, only the full reader, or no one.
enum class Reading { Fast, Full, Refused };

struct MessageCase {
  const char* name;
  std::string text;
  Reading reading;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class PlainOrFull : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PlainOrFull, ReadsAsTheFullReader) {
  const auto& [name, text, reading] = GetParam();
  // Two yes-or-no checks cover the three readings: Fast is taken by both readers, Full by the full
  // reader alone, Refused by neither.
  EXPECT_EQ(read_plain_sync_message(text).has_value(), reading == Reading::Fast);
  EXPECT_EQ(detail::sync_message_from_json_full(text).ok(), reading != Reading::Refused);
  expect_read_as_by_the_full_reader(text);
}

// Covers what a writer has to escape or may leave plain: quotes, backslashes, the short escapes,
// other control characters such as \x01 and \x1f, then \x7f, which JSON allows unescaped. The
// counters are at their largest values and the checksum is empty.
SyncMessage sample_message() {
  return SyncMessage{"m-\"1\"",
                     "d\\1",
                     SyncEntityType::InvoiceItem,
                     "Müller € \xF0\x9F\x98\x80",
                     SyncOperation::Lock,
                     HLC{18446744073709551615ull, 4294967295u, "node/1"},
                     "{\"a\":\"\\\"q\\\" \b\f\n\r\t \x01 \x1f \x7f\",\"b\":\"Söhne\"}",
                     ""};
}

// Uses all four JSON white space characters, before, between and after the tokens. The test of
// altered texts below also starts from it.
const std::string kSpaced =
    " \t\r\n{ \"message_id\" : \"m-1\" ,\n \"device_id\":\"d-1\",\"entity_type\"\t:\"invoice\" , \"entity_uuid\":"
    "\"inv-1\",\"operation\":\"upsert\",\"hlc\" : { \"wall_time\" : 5 , \"logical\" : 0 , \"node_id\" : \"n\" } ,"
    "\"encrypted_payload\":\"p\" ,\"checksum\":\"c\"\r\n}\n ";

INSTANTIATE_TEST_SUITE_P(
    SyncMessage, PlainOrFull,
    ::testing::Values(
        MessageCase{"Compact", kMessage, Reading::Fast},
        MessageCase{"Written", write_json(sample_message()), Reading::Fast},
        MessageCase{"EveryShortEscape", message_with(R"("c")", R"("\"\\\/\b\f\n\r\t")"), Reading::Fast},
        MessageCase{"UnicodeEscapes", message_with(R"("m-1")", R"("\u00fc\u20AC\ud83d\ude00\u0000\u001F")"),
                    Reading::Fast},
        MessageCase{"NonAscii", message_with(R"("m-1")", "\"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\""),
                    Reading::Fast},
        MessageCase{"EmptyStrings",
                    R"({"message_id":"","device_id":"","entity_type":"user","entity_uuid":"","operation":"delete",)"
                    R"("hlc":{"wall_time":0,"logical":0,"node_id":""},"encrypted_payload":"","checksum":""})",
                    Reading::Fast},
        MessageCase{"Reordered",
                    R"({"checksum":"c","encrypted_payload":"p","hlc":{"node_id":"n","logical":1,"wall_time":2},)"
                    R"("operation":"lock","entity_uuid":"u","entity_type":"company_info","device_id":"d","message_id":"m"})",
                    Reading::Fast},
        MessageCase{"WhiteSpaceEverywhere", kSpaced, Reading::Fast},
        MessageCase{"NumberLimits",
                    message_with(R"("wall_time":1714564800123,"logical":7)",
                                 R"("wall_time":18446744073709551615,"logical":4294967295)"),
                    Reading::Fast},
        MessageCase{"EscapedEnumText", message_with(R"("upsert")", R"("\u0075psert")"), Reading::Fast},
        // Read by the full reader alone.
        MessageCase{"ArrayForm",
                    R"(["m","d","invoice","u","upsert",{"wall_time":1,"logical":2,"node_id":"n"},"p","c"])",
                    Reading::Full},
        MessageCase{"HlcArrayForm", message_with(R"({"wall_time":1714564800123,"logical":7,"node_id":"d-1"})",
                                                 R"([1714564800123,7,"d-1"])"),
                    Reading::Full},
        MessageCase{"EnumObjectForm", message_with(R"("upsert")", R"({"upsert":null})"), Reading::Full},
        MessageCase{"UnknownMember", message_with(R"({"message_id")", R"({"extra":[1,{"a":null}],"message_id")"),
                    Reading::Full},
        MessageCase{"UnknownHlcMember", message_with(R"("logical":7)", R"("logical":7,"extra":-1.5)"), Reading::Full},
        MessageCase{"EscapedMemberName", message_with(R"("message_id")", R"("message\u005fid")"), Reading::Full},
        MessageCase{"UnicodeEscapeAtTheEnd", message_with(R"("c"})", R"("\u00e9"})"), Reading::Full},
        // Refused.
        MessageCase{"Empty", "", Reading::Refused}, MessageCase{"OnlySpace", " \n", Reading::Refused},
        MessageCase{"EmptyObject", "{}", Reading::Refused}, MessageCase{"Null", "null", Reading::Refused},
        MessageCase{"MissingMember", message_with(R"(,"checksum":"c")", ""), Reading::Refused},
        MessageCase{"MissingHlcMember", message_with(R"("logical":7,)", ""), Reading::Refused},
        MessageCase{"RepeatedMember", message_with(R"(,"checksum")", R"(,"device_id":"d-2","checksum")"),
                    Reading::Refused},
        MessageCase{"RepeatedHlcMember", message_with(R"("logical":7)", R"("logical":7,"logical":7)"),
                    Reading::Refused},
        MessageCase{"NumberForString", message_with(R"("m-1")", "1"), Reading::Refused},
        MessageCase{"NullForString", message_with(R"("m-1")", "null"), Reading::Refused},
        MessageCase{"StringForHlc", message_with(R"({"wall_time":1714564800123,"logical":7,"node_id":"d-1"})", R"("h")"),
                    Reading::Refused},
        MessageCase{"StringForNumber", message_with("1714564800123", R"("1714564800123")"), Reading::Refused},
        MessageCase{"BooleanForNumber", message_with("1714564800123", "true"), Reading::Refused},
        MessageCase{"LogicalBeyondU32", message_with(R"("logical":7)", R"("logical":4294967296)"), Reading::Refused},
        MessageCase{"WallTimeBeyondU64", message_with("1714564800123", "18446744073709551616"), Reading::Refused},
        MessageCase{"LeadingZero", message_with(R"("logical":7)", R"("logical":07)"), Reading::Refused},
        MessageCase{"Negative", message_with(R"("logical":7)", R"("logical":-7)"), Reading::Refused},
        MessageCase{"MinusZero", message_with(R"("logical":7)", R"("logical":-0)"), Reading::Refused},
        MessageCase{"Fraction", message_with(R"("logical":7)", R"("logical":7.0)"), Reading::Refused},
        MessageCase{"Exponent", message_with("1714564800123", "1714564800123e0"), Reading::Refused},
        MessageCase{"UnknownEnumText", message_with(R"("upsert")", R"("Upsert")"), Reading::Refused},
        MessageCase{"TableForKind", message_with(R"("invoice")", R"("invoices")"), Reading::Refused},
        MessageCase{"ControlCharacter", message_with("m-1", "m\t1"), Reading::Refused},
        MessageCase{"NulCharacter", message_with("m-1", "m\0-1"s), Reading::Refused},
        MessageCase{"NotUtf8", message_with("m-1", "m\xFF"), Reading::Refused},
        MessageCase{"Overlong", message_with("m-1", "\xC0\xAF"), Reading::Refused},
        MessageCase{"EncodedSurrogate", message_with("m-1", "\xED\xA0\x80"), Reading::Refused},
        MessageCase{"CutSequence", message_with("m-1", "\xE2\x82"), Reading::Refused},
        MessageCase{"NotUtf8BetweenMembers", message_with(R"(,"device_id")", ",\xC3\xA9\"device_id\""),
                    Reading::Refused},
        MessageCase{"LoneHighSurrogate", message_with("m-1", R"(\ud800)"), Reading::Refused},
        MessageCase{"LoneLowSurrogate", message_with("m-1", R"(\udc00)"), Reading::Refused},
        MessageCase{"HighSurrogateThenLetter", message_with("m-1", R"(\ud800\u0041)"), Reading::Refused},
        MessageCase{"ShortUnicodeEscape", message_with("m-1", R"(\u12)"), Reading::Refused},
        MessageCase{"UnknownEscape", message_with("m-1", R"(\x)"), Reading::Refused},
        MessageCase{"TrailingCharacters", kMessage + " x", Reading::Refused},
        MessageCase{"SecondObject", kMessage + "{}", Reading::Refused},
        MessageCase{"TrailingComma", message_with(R"("c"})", R"("c",})"), Reading::Refused},
        MessageCase{"ByteOrderMark", "\xEF\xBB\xBF" + kMessage, Reading::Refused},
        MessageCase{"CutShort", kMessage.substr(0, kMessage.size() - 1), Reading::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncMessageFastRead, EveryKindAndOperationAsWritten) {
  // The text tables set the bounds, so a new kind or operation is covered once its text is added.
  // The casts below rely on enumerators that count up from zero in step with those tables.
  for (std::size_t kind = 0; kind < std::size(kSyncEntityTypeTexts); ++kind) {
    for (std::size_t op = 0; op < std::size(kSyncOperationTexts); ++op) {
      SyncMessage m = sample_message();
      m.entity_type = static_cast<SyncEntityType>(kind);
      m.operation = static_cast<SyncOperation>(op);
      auto fast = read_plain_sync_message(write_json(m));
      ASSERT_TRUE(fast.has_value()) << kSyncEntityTypeTexts[kind] << " " << kSyncOperationTexts[op];
      EXPECT_EQ(*fast, m);
    }
  }
}

// Every text cut short, and every byte of a written message replaced by one
// that may change how it reads: the same message or the same error.
TEST(SyncMessageFastRead, AlteredTextsReadAsTheFullReaderReadsThem) {
  for (const std::string& text : {write_json(sample_message()), kSpaced}) {
    // Starts with the empty text. Cutting one or two characters from kSpaced removes only white
    // space after the brace, so not every shortened text is broken.
    for (std::size_t size = 0; size < text.size(); ++size) expect_read_as_by_the_full_reader(text.substr(0, size));
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Each character stands for itself: 0-9 is a zero, a minus and a nine, not a range. The s
      // suffix makes this a std::string, so the loop doesn't also run over the literal's closing
      // NUL. \x80 is a continuation byte on its own, \xC3 opens a two-byte sequence, and \xFF
      // never occurs in UTF-8.
      for (char c : "\"\\{}[],: 0-9.eu\x01\x80\xC3\xFF"s) {
        std::string altered = text;
        altered[at] = c;
        SCOPED_TRACE(altered);
        expect_read_as_by_the_full_reader(altered);
        // A failed ASSERT in the helper ends only the helper. Without this return one mistake
        // could be reported again for thousands of altered texts.
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace devsync
