// The snapshot text, layer by layer: Base64, gzip with its fixed header, and
// the JSON envelope with its version check; and the export time's form.
#include <gtest/gtest.h>

#include <zlib.h>

#include "wire/base64.h"
#include "sync/record_json.h"
#include "sync/row_text.h"
#include "sync/snapshot.h"
#include "sync_test_support.h"

namespace devsync {
namespace {

using testing::at_unix_seconds;

// 2024-05-01T12:00:00Z
constexpr std::int64_t kNoon = 1714564800;

// Several expected values rest on this data. The quotes and the line feed in the name make the row
// need JSON escapes, 1.5 is a number that is not an integer, and the 250 ms give the export time a
// fraction. The other seven lists stay empty.
SnapshotData sample() {
  FixedClock clock(at_unix_seconds(kNoon, 250'000'000));
  auto s = SnapshotData::create("0a1b2c3d4e5f6071", HLC::create("0a1b2c3d4e5f6071", clock), clock);
  s.data.users.push_back(row_to_json_text(testing::row_of({{"id", "INTEGER", std::int64_t{1}},
                                                               {"name", "TEXT", std::string("Anna \"A\"\n")}}))
                             .value());
  // Rows are held as finished JSON text, so a literal can stand in for what row_to_json_text
  // returns.
  s.data.invoice_items.push_back(R"({"quantity":1.5})");
  return s;
}

std::string gzip_of(std::string_view text) { return compress_snapshot(text).value(); }

// The cursor passed in differs from the clock's time on purpose: the clock may set only
// exported_at, while the HLC must come through as given.
TEST(SnapshotCreate, HoldsVersionOneTheTimeTheDeviceAndNineEmptyLists) {
  FixedClock clock(at_unix_seconds(kNoon));
  const auto s = SnapshotData::create("dev", HLC{1, 0, "dev"}, clock);
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.exported_at, "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(s.device_id, "dev");
  // The inner parentheses keep the preprocessor from splitting the braced commas into extra macro
  // arguments.
  EXPECT_EQ(s.hlc_cursor, (HLC{1, 0, "dev"}));
  EXPECT_EQ(s.data, SnapshotEntities{});
}

TEST(SnapshotText, EmptyTablesRoundTripAsNineEmptyArrays) {
  FixedClock clock(at_unix_seconds(kNoon));
  const auto s = SnapshotData::create("dev", HLC::create("dev", clock), clock);
  const auto json = snapshot_to_json(s).value();
  // Comparing the whole string pins the field order, the lack of spaces and the unit of wall_time,
  // which is milliseconds: 1714564800 s becomes 1714564800000.
  EXPECT_EQ(json,
            R"({"version":1,"exported_at":"2024-05-01T12:00:00+00:00","device_id":"dev","hlc_cursor":{"wall_time":1714564800000,"logical":0,"node_id":"dev"},"data":{"users":[],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],"quotes":[],"quote_items":[],"products":[],"company_info":[]}})");
  auto text = encode_snapshot_text(s);
  ASSERT_TRUE(text) << text.error();
  auto back = decode_snapshot_text(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SnapshotText, RowsRoundTripUnchanged) {
  const auto s = sample();
  auto text = encode_snapshot_text(s);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find_first_of("\r\n "), std::string::npos);
  auto back = decode_snapshot_text(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // The row must come back character for character, with \" and \n still as escapes, since it is
  // stored as JSON text and not as parsed values.
  EXPECT_EQ(back->data.users.at(0), R"({"id":1,"name":"Anna \"A\"\n"})");
}

TEST(SnapshotGzip, HasTheFixedHeaderAndTheTrailerOfTheContent) {
  const std::string json = snapshot_to_json(sample()).value();
  const std::string gz = gzip_of(json);
  // Ten header bytes plus eight trailer bytes are the least a member can have; the check also
  // keeps the offsets below in range.
  ASSERT_GE(gz.size(), 18u);
  // The explicit length 10 is needed because the literal holds zero bytes; without it the string
  // would end after the third byte.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(json.data()),
                                                    static_cast<uInt>(json.size())));
  // The step through unsigned char prevents sign extension: where char is signed, 0xff would
  // otherwise widen to 0xffffffff and spoil the OR of the four bytes.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(gz[i])); };
  const std::size_t t = gz.size() - 8;
  // The trailer is little-endian, first the CRC-32 and then the length, both taken over the
  // uncompressed text.
  EXPECT_EQ(byte(t) | byte(t + 1) << 8 | byte(t + 2) << 16 | byte(t + 3) << 24, crc);
  EXPECT_EQ(byte(t + 4) | byte(t + 5) << 8 | byte(t + 6) << 16 | byte(t + 7) << 24, json.size());
}

TEST(SnapshotGzip, BodyIsDeflateAtLevelSix) {
  std::string json;
  for (int i = 0; i < 500; ++i) json += R"({"id":)" + std::to_string(i) + R"(,"name":"customer"})";
  const std::string gz = gzip_of(json);
  // The same input through zlib's raw deflate at level 6.
  z_stream zs{};
  // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
  // which is the form a gzip body has.
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // With room for deflateBound bytes, a single Z_FINISH call can end the stream, so no output loop
  // is needed.
  std::string raw(deflateBound(&zs, json.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(json.data());
  zs.avail_in = static_cast<uInt>(json.size());
  zs.next_out = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_out = static_cast<uInt>(raw.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  // Dropping 18 bytes in all, 10 in front and 8 behind, leaves just the deflate body.
  EXPECT_EQ(gz.substr(10, gz.size() - 18), raw);
}

TEST(SnapshotGzip, LargeContentRoundTrips) {
  std::string json(300'000, 'x');
  // Every seventh byte becomes a letter: offsets 0, 7, 14, 21, 28 give a, h, o, v, c. As 7 and 26
  // share no factor, all 26 letters occur before the pattern repeats after 182 bytes.
  for (std::size_t i = 0; i < json.size(); i += 7) json[i] = static_cast<char>('a' + i % 26);
  auto back = decompress_snapshot(gzip_of(json));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, json);
}

// A text of several pieces, deflated apart, still reads as one gzip member
// with a standard reader, whose trailer checks CRC and length; the pieces
// see the text before them, so what repeats across a cut costs nothing; and
// the same text always gives the same bytes.
TEST(SnapshotGzip, ATextOfManyPiecesIsOneMemberThatRepeatsCompressAcross) {
  // These pseudo-random bytes hardly compress, so one copy costs about 20,000 bytes. The period
  // must stay below deflate's 32,768-byte window, or a copy could not refer back to the one before
  // it.
  std::string period(20'000, '\0');
  std::uint32_t x = 12345;
  for (char& c : period) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::string text;
  while (text.size() < 1'300'000) text += period;
  const std::string gz = gzip_of(text);
  // 65 copies make 1,300,000 bytes, yet only the first should cost much. A piece begun without the
  // text before it would have to spell out the period again, about 20,000 bytes more, and go over
  // the limit of 40,000.
  EXPECT_LT(gz.size(), 2 * period.size());
  EXPECT_EQ(gzip_of(text), gz);

  z_stream zs{};
  // Adding 16 makes zlib accept only a gzip wrapper and check its trailer.
  ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  std::string back(text.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  // inflate stops at the end of the first member, so a text split into several members would leave
  // the result short. A failed EXPECT, unlike an ASSERT, still lets inflateEnd run.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  back.resize(zs.total_out);
  inflateEnd(&zs);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both texts of over a
  // megabyte.
  EXPECT_TRUE(back == text) << "read back " << back.size() << " of " << text.size() << " bytes";
}

TEST(SnapshotGzip, OptionalHeaderFieldsAreSkippedOnReading) {
  // A member with a file name, as other gzip writers make it.
  std::string gz = gzip_of("{}");
  gz[3] = 0x08;  // FNAME
  // The name goes right after the ten fixed bytes; 14 counts its 13 characters and the zero that
  // ends it. The trailer covers only the content, so it stays valid.
  gz.insert(10, std::string("snapshot.json\0", 14));
  auto back = decompress_snapshot(gz);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "{}");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores,
// and must be unique in the suite.
struct BadText {
  const char* name;
  std::string text;
  std::string expected_error;
};

// googletest finds this overload by argument type and prints the short name in place of the
// struct's raw bytes.
void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class SnapshotReading : public ::testing::TestWithParam<BadText> {};

// The whole message is compared, so a text refused by the wrong layer fails too.
TEST_P(SnapshotReading, RefusesWithItsLayersText) {
  auto r = decode_snapshot_text(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().expected_error);
}

// The reading for an import, which keeps the rows of this program's form
// compressed, refuses the same texts with the same error.
TEST_P(SnapshotReading, IsRefusedAlikeWhenCheckedForAnImport) {
  auto r = check_snapshot_text(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().expected_error);
}

std::string valid_text() { return encode_snapshot_text(sample()).value(); }
std::string with_gzip(std::string gz) { return wire::base64_encode(gz); }
// from_end counts from 1, the last byte, and must not be 0. In a gzip member 8 hits the first CRC
// byte and 1 the last length byte. XOR with a nonzero value is sure to change the byte.
std::string flip_byte(std::string gz, std::size_t from_end) {
  gz[gz.size() - from_end] = static_cast<char>(gz[gz.size() - from_end] ^ 0x5a);
  return gz;
}
// The replaced part, "version":1 with its quotes, is 11 characters long. The edit comes before
// compression, so CRC and length fit the new text and only the version can be refused.
std::string with_version(std::string_view v) {
  auto json = snapshot_to_json(sample()).value();
  json.replace(json.find("\"version\":1"), 11, "\"version\":" + std::string(v));
  return with_gzip(gzip_of(json));
}

// The cases go from the outer layer inwards, and each spoils one layer while those around it stay
// intact. The texts are built when googletest registers the suite, before any test runs.
INSTANTIATE_TEST_SUITE_P(
    Layers, SnapshotReading,
    ::testing::Values(
        BadText{"line_break", valid_text().insert(12, "\n"), "Failed to decode snapshot: Invalid symbol 10, offset 12."},
        BadText{"padding_missing", wire::base64_encode("ab").substr(0, 3), "Failed to decode snapshot: Invalid padding"},
        BadText{"not_gzip", wire::base64_encode("{\"version\":1}"), "Decompression failed: incorrect header check"},
        BadText{"empty", "", "Decompression failed: unexpected end of file"},
        BadText{"corrupted_crc", with_gzip(flip_byte(gzip_of(snapshot_to_json(sample()).value()), 8)),
                "Decompression failed: incorrect data check"},
        BadText{"corrupted_length", with_gzip(flip_byte(gzip_of(snapshot_to_json(sample()).value()), 1)),
                "Decompression failed: incorrect length check"},
        BadText{"cut_short", with_gzip(gzip_of(snapshot_to_json(sample()).value()).substr(0, 30)),
                "Decompression failed: unexpected end of file"},
        BadText{"not_json", with_gzip(gzip_of("hello")),
                "Failed to deserialize snapshot: syntax error while parsing value - invalid literal at line 1 column 1"},
        BadText{"missing_list", with_gzip(gzip_of(R"({"version":1,"exported_at":"t","device_id":"d","hlc_cursor":[1,0,"d"],"data":{"users":[]}})")),
                "Failed to deserialize snapshot: missing field `customers`"},
        BadText{"newer_version", with_version("2"), "Snapshot version 2 is newer than supported version 1"},
        BadText{"negative_version", with_version("-1"),
                "Failed to deserialize snapshot: invalid value: integer `-1`, expected u32"},
        BadText{"trailing_text", with_gzip(gzip_of(snapshot_to_json(sample()).value() + "x")),
                "Failed to deserialize snapshot: trailing characters at line 1 column 383"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only versions above the supported one are refused as newer; 0 passes and is kept as read, not
// raised to 1.
TEST(SnapshotReadingVersion, ZeroIsAccepted) {
  auto r = decode_snapshot_text(with_version("0"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, 0u);
}

// White space may follow the JSON, unlike the x of the trailing_text case.
TEST(SnapshotReadingVersion, TrailingLineFeedIsAccepted) {
  auto r = decode_snapshot_text(with_gzip(gzip_of(snapshot_to_json(sample()).value() + "\n")));
  EXPECT_TRUE(r) << r.error();
}

// A text of this program's form keeps its rows compressed; one of another
// form (here white space before the JSON) is held whole; both count the same
// rows.
TEST(SnapshotReadingVersion, CheckedTextsCountTheRowsOfTheDecodedSnapshot) {
  const std::string json = snapshot_to_json(sample()).value();
  for (const auto& [text, whole] : std::initializer_list<std::pair<std::string, bool>>{
           {valid_text(), false}, {with_version("0"), false}, {with_gzip(gzip_of(json + "\n")), false},
           {with_gzip(gzip_of(" " + json)), true}}) {
    auto checked = check_snapshot_text(text);
    ASSERT_TRUE(checked) << checked.error();
    auto decoded = decode_snapshot_text(text);
    ASSERT_TRUE(decoded) << decoded.error();
    // Version 0 and a final line feed still count as this program's form; the leading space alone
    // brings about the whole snapshot.
    EXPECT_EQ(checked->whole.has_value(), whole);
    if (whole) {
      EXPECT_EQ(*checked->whole, *decoded);
    }
    const auto& d = decoded->data;
    // The counts stand in the order of the lists in the JSON. For the sample they are 1, 0, 0, 0,
    // 1, 0, 0, 0, 0, whichever way the rows are held.
    EXPECT_EQ(checked->rows, (std::array<std::uint64_t, 9>{d.users.size(), d.customers.size(), d.appointments.size(),
                                                            d.invoices.size(), d.invoice_items.size(), d.quotes.size(),
                                                            d.quote_items.size(), d.products.size(),
                                                            d.company_info.size()}));
  }
}

TEST(ExportedAt, HoldsTheShortestExactFractionAndThePlusZeroOffset) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {kNoon, 0, "2024-05-01T12:00:00+00:00"},
           {kNoon, 250'000'000, "2024-05-01T12:00:00.250+00:00"},
           {kNoon, 1'000, "2024-05-01T12:00:00.000001+00:00"},
           {kNoon, 123'456'000, "2024-05-01T12:00:00.123456+00:00"},
           {kNoon, 1, "2024-05-01T12:00:00.000000001+00:00"},
           {0, 0, "1970-01-01T00:00:00+00:00"},
           {951'868'799, 999'000'000, "2000-02-29T23:59:59.999+00:00"},
           {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
       }) {
    EXPECT_EQ(format_rfc3339(at_unix_seconds(c.seconds, c.nanos)), c.text) << c.text;
  }
}

}  // namespace
}  // namespace devsync
