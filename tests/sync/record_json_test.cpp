// Reading and writing the JSON forms of the device-sync records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sync/record_json.h"

namespace devsync {
namespace {

// Reads with one record's reader; "" on success, else the error text.
using ReadFn = std::function<std::string(std::string_view)>;

// T is deduced from the function pointer, which lets readers with different result types share one
// table type. The value read is dropped here; the tests further down check values.
template <class T>
ReadFn reader(util::Result<T> (*fn)(std::string_view)) {
  return [fn](std::string_view text) -> std::string {
    auto r = fn(text);
    return r ? std::string() : r.error();
  };
}

// One text for one reader. The name becomes part of the test's name and must be unique within its
// group, while the prefix of the group keeps equal names such as "array_form" apart.
struct ReadCase {
  const char* name;
  ReadFn read;
  std::string input;
  std::string expected_error;  // empty: the text must read
};

// Without this GoogleTest would print the bytes of the struct, function object included, when it
// shows the parameter.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class RecordReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReading, GivesExpectedOutcome) {
  const auto& c = GetParam();
  // One comparison covers both outcomes, because a successful read gives the empty string. The
  // input is printed on failure, as the case name alone doesn't show the text.
  EXPECT_EQ(c.read(c.input), c.expected_error) << c.input;
}

// The constants wrap the readers under one common type, so a row in the tables below selects its
// reader by name. The last two read single enumeration values, not records.
const ReadFn kHlc = reader(&hlc_from_json);
const ReadFn kConfig = reader(&sync_config_from_json);
const ReadFn kPairing = reader(&pairing_data_from_json);
const ReadFn kAuth = reader(&nats_auth_from_json);
const ReadFn kMessage = reader(&sync_message_from_json);
const ReadFn kSnapshot = reader(&snapshot_data_from_json);
const ReadFn kEntities = reader(&snapshot_entities_from_json);
const ReadFn kOperation = reader(&sync_operation_from_json);
const ReadFn kEntityType = reader(&sync_entity_type_from_json);

// These 28 characters count towards the column expected in the "followed_by_object" case, so a
// change here moves that number.
const std::string kAuthJson = R"({"type":"token","token":"t"})";
// All nine lists must be present even when empty, since a missing one is an error and not an empty
// list.
const std::string kEmptyLists =
    R"({"users":[],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],"quotes":[],"quote_items":[],"products":[],"company_info":[]})";
// The version is spliced in as raw text, so that cases can hold spellings such as 1.0 or -1 that
// an integer parameter could not carry.
std::string snapshot_with_version(const std::string& version) {
  return R"({"version":)" + version +
         R"(,"exported_at":"2024-01-01T00:00:00+00:00","device_id":"d","hlc_cursor":{"wall_time":1,"logical":0,"node_id":"d"},"data":)" +
         kEmptyLists + "}";
}
// Both arguments are raw JSON and go in unquoted: a plain kind must bring its own quotes, and an
// object or a number can be passed as well.
std::string message_with(const std::string& entity_type, const std::string& operation) {
  return R"({"message_id":"m","device_id":"d","entity_type":)" + entity_type + R"(,"entity_uuid":"u","operation":)" +
         operation + R"(,"hlc":{"wall_time":1,"logical":0,"node_id":"d"},"encrypted_payload":"p","checksum":"c"})";
}
// The device name is left out, which makes this the shortest object that still reads. The closing
// brace is the last character, and tests below remove it to append a member.
std::string config_with_auth(const std::string& auth) {
  return R"({"server_url":"nats://h","sync_key":"k","nats_auth":)" + auth +
         R"(,"device_id":"d","is_primary":true})";
}

// Integer range decides which error appears. 18446744073709551615 is the largest u64; one more no
// longer fits an integer, is read as floating point and fails by type. 4294967296 does fit an
// integer but not u32, so it fails by value. Whole numbers written as 1e3 are refused too, as is
// -0. Columns count from 1 and name the offending character: the record [1,0,"a"] has 9
// characters, so an "x" right after it is at column 10. At the end of the text the column is the
// number of characters read on that line, hence 0 for empty text.
INSTANTIATE_TEST_SUITE_P(
    Hlc, RecordReading,
    ::testing::Values(
        ReadCase{"any_order", kHlc, R"({"node_id":"a","logical":1,"wall_time":5})", ""},
        ReadCase{"unknown_member_skipped", kHlc,
                 R"({"wall_time":1,"extra":{"deep":[1,{"x":null}]},"logical":0,"node_id":"n"})", ""},
        ReadCase{"repeated_member", kHlc, R"({"wall_time":1,"wall_time":2,"logical":0,"node_id":"n"})",
                 "duplicate field `wall_time`"},
        ReadCase{"empty_object", kHlc, "{}", "missing field `wall_time`"},
        ReadCase{"missing_node_id", kHlc, R"({"wall_time":1,"logical":0})", "missing field `node_id`"},
        ReadCase{"array_form", kHlc, R"([1000,0,"a"])", ""},
        ReadCase{"array_too_short", kHlc, "[1000,0]", "invalid length 2, expected struct HLC with 3 elements"},
        ReadCase{"array_too_long", kHlc, R"([1000,0,"a",1])", "invalid length 4, expected struct HLC with 3 elements"},
        ReadCase{"wall_time_max", kHlc, R"({"wall_time":18446744073709551615,"logical":0,"node_id":"a"})", ""},
        ReadCase{"wall_time_negative", kHlc, R"({"wall_time":-1,"logical":0,"node_id":"a"})",
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"wall_time_minus_zero", kHlc, R"({"wall_time":-0,"logical":0,"node_id":"a"})",
                 "invalid value: integer `-0`, expected u64"},
        ReadCase{"wall_time_fraction", kHlc, R"({"wall_time":1.5,"logical":0,"node_id":"a"})",
                 "invalid type: floating point `1.5`, expected u64"},
        ReadCase{"wall_time_exponent", kHlc, R"({"wall_time":1e3,"logical":0,"node_id":"a"})",
                 "invalid type: floating point `1000.0`, expected u64"},
        ReadCase{"wall_time_beyond_u64", kHlc, R"({"wall_time":18446744073709551616,"logical":0,"node_id":"a"})",
                 "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        ReadCase{"wall_time_as_string", kHlc, R"({"wall_time":"5","logical":0,"node_id":"a"})",
                 "invalid type: string \"5\", expected u64"},
        ReadCase{"logical_max", kHlc, R"({"wall_time":1,"logical":4294967295,"node_id":"a"})", ""},
        ReadCase{"logical_beyond_u32", kHlc, R"({"wall_time":1,"logical":4294967296,"node_id":"a"})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"node_id_null", kHlc, R"({"wall_time":1,"logical":0,"node_id":null})",
                 "invalid type: null, expected a string"},
        ReadCase{"node_id_object", kHlc, R"({"wall_time":1,"logical":0,"node_id":{}})",
                 "invalid type: map, expected a string"},
        ReadCase{"scalar_instead_of_record", kHlc, "5", "invalid type: integer `5`, expected struct HLC"},
        ReadCase{"trailing_white_space", kHlc, "[1,0,\"a\"] \t\r\n", ""},
        ReadCase{"leading_white_space", kHlc, "\n [1,0,\"a\"]", ""},
        ReadCase{"trailing_character", kHlc, R"([1,0,"a"]x)", "trailing characters at line 1 column 10"},
        ReadCase{"second_value", kHlc, R"([1,0,"a"] [1,0,"a"])", "trailing characters at line 1 column 11"},
        ReadCase{"trailing_on_next_line", kHlc, "[1,0,\"a\"]\n;", "trailing characters at line 2 column 1"},
        ReadCase{"empty_text", kHlc, "", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"only_white_space", kHlc, "  ", "EOF while parsing a value at line 1 column 2"},
        ReadCase{"ends_inside_object", kHlc, R"({"wall_time":1)", "EOF while parsing an object at line 1 column 14"},
        ReadCase{"ends_inside_array", kHlc, "[1,", "EOF while parsing a list at line 1 column 3"},
        ReadCase{"ends_inside_string", kHlc, R"({"wall)", "EOF while parsing a string at line 1 column 6"},
        ReadCase{"byte_order_mark", kHlc, "\xEF\xBB\xBF[1,0,\"a\"]", "expected value at line 1 column 1"},
        ReadCase{"syntax_error_names_no_content", kHlc, R"({"wall_time":secret})",
                 "syntax error while parsing value - invalid literal at line 1 column 14"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device name may be absent in the object form only; the array form finds fields by position
// and needs all six elements, with null for no name. Missing members are reported in field order,
// so an object with only is_primary names server_url although three more required ones are absent.
// A repeated member is an error even if its first value was null. Numbers and strings are not
// converted to booleans. The complete text has 115 characters, which puts the appended "{" at
// column 116, while white space may follow freely.
INSTANTIATE_TEST_SUITE_P(
    SyncConfigCases, RecordReading,
    ::testing::Values(
        ReadCase{"complete", kConfig, config_with_auth(kAuthJson), ""},
        ReadCase{"other_order", kConfig,
                 R"({"is_primary":false,"device_name":"Laptop","device_id":"d","nats_auth":{"token":"t","type":"token"},"sync_key":"k","server_url":"s"})",
                 ""},
        ReadCase{"array_form", kConfig, R"(["s","k",["token","t"],"d",true,null])", ""},
        ReadCase{"array_without_device_name", kConfig, R"(["s","k",["token","t"],"d",true])",
                 "invalid length 5, expected struct SyncConfig with 6 elements"},
        ReadCase{"missing_device_id", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"is_primary":true})",
                 "missing field `device_id`"},
        ReadCase{"first_missing_in_field_order", kConfig, R"({"is_primary":true})", "missing field `server_url`"},
        ReadCase{"is_primary_one", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":1})",
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{"is_primary_zero", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":0})",
                 "invalid type: integer `0`, expected a boolean"},
        ReadCase{"is_primary_string", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":"true"})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"device_name_number", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":true,"device_name":5})",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"device_name_twice", kConfig,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":true,"device_name":null,"device_name":"x"})",
                 "duplicate field `device_name`"},
        ReadCase{"followed_by_object", kConfig, config_with_auth(kAuthJson) + "{}",
                 "trailing characters at line 1 column 116"},
        ReadCase{"followed_by_line_break", kConfig, config_with_auth(kAuthJson) + "\n  ", ""},
        ReadCase{"auth_type_last", kConfig, config_with_auth(R"({"username":"u","password":"p","type":"user_pass"})"), ""},
        ReadCase{"auth_not_record", kConfig, config_with_auth(R"("token")"),
                 "invalid type: string \"token\", expected internally tagged enum NatsAuth"},
        ReadCase{"auth_null", kConfig, config_with_auth("null"),
                 "invalid type: null, expected internally tagged enum NatsAuth"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag selects the variant, and only that variant's members are then checked: an n_key record
// may carry a token of any type, but a username given twice in a user_pass record is refused, even
// if the first one came before the tag. In the array form the tag comes first and is not counted
// in the length, so ["n_key","seed","x"] has length 2 where 1 is expected, and ["token"] has
// length 0. An empty array has no tag at all and reports the missing type.
INSTANTIATE_TEST_SUITE_P(
    NatsAuthCases, RecordReading,
    ::testing::Values(
        ReadCase{"user_pass", kAuth, R"({"type":"user_pass","username":"u","password":"p"})", ""},
        ReadCase{"token_with_other_variants_members", kAuth,
                 R"({"type":"token","username":"u","password":"p","token":"t"})", ""},
        ReadCase{"token_without_token", kAuth, R"({"type":"token","username":"u"})", "missing field `token`"},
        ReadCase{"no_type", kAuth, R"({"token":"t"})", "missing field `type`"},
        ReadCase{"type_twice", kAuth, R"({"type":"token","token":"t","type":"token"})", "duplicate field `type`"},
        ReadCase{"member_twice", kAuth, R"({"username":"a","type":"user_pass","username":"b","password":"p"})",
                 "duplicate field `username`"},
        ReadCase{"tag_other_case", kAuth, R"({"type":"Token","token":"t"})",
                 "unknown variant `Token`, expected one of `user_pass`, `token`, `n_key`"},
        ReadCase{"tag_empty", kAuth, R"({"type":"","token":"t"})",
                 "unknown variant ``, expected one of `user_pass`, `token`, `n_key`"},
        ReadCase{"tag_not_string", kAuth, R"({"type":1,"token":"t"})",
                 "invalid type: integer `1`, expected variant identifier"},
        ReadCase{"member_not_string", kAuth, R"({"type":"user_pass","username":"u","password":5})",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"member_of_other_variant_not_string", kAuth, R"({"type":"n_key","seed":"s","token":[1]})", ""},
        ReadCase{"unknown_member", kAuth, R"({"type":"n_key","seed":"s","extra":{"a":[true]}})", ""},
        ReadCase{"array_n_key", kAuth, R"(["n_key","seed"])", ""},
        ReadCase{"array_n_key_too_long", kAuth, R"(["n_key","seed","x"])",
                 "invalid length 2, expected struct variant NatsAuth::NKey with 1 element"},
        ReadCase{"array_user_pass_short", kAuth, R"(["user_pass","u"])",
                 "invalid length 1, expected struct variant NatsAuth::UserPass with 2 elements"},
        ReadCase{"array_token_empty", kAuth, R"(["token"])",
                 "invalid length 0, expected struct variant NatsAuth::Token with 1 element"},
        ReadCase{"array_empty", kAuth, "[]", "missing field `type`"},
        ReadCase{"array_unknown_tag", kAuth, R"(["bearer","x"])",
                 "unknown variant `bearer`, expected one of `user_pass`, `token`, `n_key`"},
        ReadCase{"not_record", kAuth, "true", "invalid type: boolean `true`, expected internally tagged enum NatsAuth"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading does not look at the clock: an expiry of 1 reads without error here, and only decoding a
// pairing code refuses it. The full u64 range is accepted, but not a number in quotes. Forms can
// be mixed, as in the array whose third element is an object.
INSTANTIATE_TEST_SUITE_P(
    PairingDataCases, RecordReading,
    ::testing::Values(
        ReadCase{"object", kPairing,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"expires_at":18446744073709551615})",
                 ""},
        ReadCase{"array_form", kPairing, R"(["s","k",{"type":"n_key","seed":"x"},1])", ""},
        ReadCase{"array_too_short", kPairing, R"(["s","k",{"type":"n_key","seed":"x"}])",
                 "invalid length 3, expected struct PairingData with 4 elements"},
        ReadCase{"empty_object", kPairing, "{}", "missing field `server_url`"},
        ReadCase{"expires_at_quoted", kPairing,
                 R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"token","token":"t"},"expires_at":"1"})",
                 "invalid type: string \"1\", expected u64"},
        ReadCase{"not_record", kPairing, R"("x")", "invalid type: string \"x\", expected struct PairingData"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SyncMessageCases, RecordReading,
    ::testing::Values(
        ReadCase{"complete", kMessage, message_with(R"("invoice")", R"("upsert")"), ""},
        ReadCase{"extra_member", kMessage,
                 R"({"extra":[1,2],"message_id":"m","device_id":"d","entity_type":"quote","entity_uuid":"u","operation":"lock","hlc":[1,0,"d"],"encrypted_payload":"p","checksum":"c"})",
                 ""},
        ReadCase{"missing_checksum", kMessage,
                 R"({"message_id":"m","device_id":"d","entity_type":"quote","entity_uuid":"u","operation":"lock","hlc":[1,0,"d"],"encrypted_payload":"p"})",
                 "missing field `checksum`"},
        ReadCase{"table_name_as_kind", kMessage, message_with(R"("invoices")", R"("upsert")"),
                 "unknown variant `invoices`, expected one of `user`, `customer`, `appointment`, `invoice`, "
                 "`invoice_item`, `quote`, `quote_item`, `product`, `company_info`"},
        ReadCase{"operation_capitalised", kMessage, message_with(R"("invoice")", R"("Upsert")"),
                 "unknown variant `Upsert`, expected one of `upsert`, `delete`, `lock`"},
        ReadCase{"kind_as_object", kMessage, message_with(R"({"invoice":null})", R"("delete")"), ""},
        ReadCase{"kind_object_with_value", kMessage, message_with(R"({"invoice":1})", R"("delete")"),
                 "invalid type: integer `1`, expected unit"},
        ReadCase{"kind_object_two_members", kMessage, message_with(R"({"invoice":null,"quote":null})", R"("delete")"),
                 "invalid value: map, expected map with a single key"},
        ReadCase{"kind_empty_object", kMessage, message_with("{}", R"("delete")"),
                 "invalid value: map, expected map with a single key"},
        ReadCase{"kind_number", kMessage, message_with("3", R"("delete")"),
                 "invalid type: integer `3`, expected enum SyncEntityType"},
        ReadCase{"operation_escaped", kMessage, message_with(R"("invoice")", R"("\u0075psert")"), ""},
        ReadCase{"hlc_bad_counter", kMessage,
                 R"({"message_id":"m","device_id":"d","entity_type":"quote","entity_uuid":"u","operation":"lock","hlc":[1,-1,"d"],"encrypted_payload":"p","checksum":"c"})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"array_form", kMessage, R"(["m","d","user","u","upsert",[1,0,"d"],"p","c"])", ""},
        ReadCase{"array_too_short", kMessage, R"(["m","d","user","u","upsert",[1,0,"d"],"p"])",
                 "invalid length 7, expected struct SyncMessage with 8 elements"},
        ReadCase{"not_record", kMessage, "null", "invalid type: null, expected struct SyncMessage"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader checks the type of the version but not its value, so version 2 reads; a caller that
// supports only some versions has to check for itself. 1.0 is refused although it is a whole
// number, because it is written as floating point. Rows are strings that hold JSON text, so "{}"
// in quotes is a row and a bare {} is not. Enumerations have no array form, unlike the records.
// The unclosed operation has 12 characters, which is the column reported.
INSTANTIATE_TEST_SUITE_P(
    SnapshotCases, RecordReading,
    ::testing::Values(
        ReadCase{"version_1", kSnapshot, snapshot_with_version("1"), ""},
        ReadCase{"version_2_reads", kSnapshot, snapshot_with_version("2"), ""},
        ReadCase{"version_negative", kSnapshot, snapshot_with_version("-1"),
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"version_one_point_zero", kSnapshot, snapshot_with_version("1.0"),
                 "invalid type: floating point `1.0`, expected u32"},
        ReadCase{"version_fraction", kSnapshot, snapshot_with_version("1.5"),
                 "invalid type: floating point `1.5`, expected u32"},
        ReadCase{"version_beyond_u32", kSnapshot, snapshot_with_version("4294967296"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"followed_by_line_feed", kSnapshot, snapshot_with_version("1") + "\n", ""},
        ReadCase{"followed_by_other", kSnapshot, snapshot_with_version("1") + "\n.",
                 "trailing characters at line 2 column 1"},
        ReadCase{"not_record", kSnapshot, "[]", "invalid length 0, expected struct SnapshotData with 5 elements"},
        ReadCase{"entities_missing_company_info", kEntities,
                 R"({"users":[],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],"quotes":[],"quote_items":[],"products":[]})",
                 "missing field `company_info`"},
        ReadCase{"entities_row_not_string", kEntities,
                 R"({"users":["{}",{}],"customers":[],"appointments":[],"invoices":[],"invoice_items":[],"quotes":[],"quote_items":[],"products":[],"company_info":[]})",
                 "invalid type: map, expected a string"},
        ReadCase{"entities_list_not_array", kEntities,
                 R"({"users":"","customers":[],"appointments":[],"invoices":[],"invoice_items":[],"quotes":[],"quote_items":[],"products":[],"company_info":[]})",
                 "invalid type: string \"\", expected a sequence"},
        ReadCase{"entities_array_short", kEntities, "[[],[],[],[],[],[],[],[]]",
                 "invalid length 8, expected struct SnapshotEntities with 9 elements"},
        ReadCase{"entities_scalar", kEntities, "1", "invalid type: integer `1`, expected struct SnapshotEntities"},
        ReadCase{"operation_text", kOperation, R"("lock")", ""},
        ReadCase{"operation_object_unclosed", kOperation, R"({"lock":null)",
                 "EOF while parsing an object at line 1 column 12"},
        ReadCase{"operation_array", kOperation, R"(["lock"])", "invalid type: sequence, expected enum SyncOperation"},
        ReadCase{"entity_type_table_name", kEntityType, R"("sync_outbox")",
                 "unknown variant `sync_outbox`, expected one of `user`, `customer`, `appointment`, `invoice`, "
                 "`invoice_item`, `quote`, `quote_item`, `product`, `company_info`"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What a read gives ----

TEST(RecordValues, SyncConfigWithoutOrWithNullNameHasNoName) {
  // The first tail only puts back the brace removed below, so the member is absent; the second
  // adds it as null. Both must give the same record.
  for (const std::string tail : {"}", R"(,"device_name":null})"}) {
    auto text = config_with_auth(kAuthJson);
    text.pop_back();
    auto r = sync_config_from_json(text + tail);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->device_name.has_value());
    // An absent name is written as an explicit null, so the output has six members even when the
    // input had five.
    EXPECT_EQ(serialize_sync_config(*r),
              R"({"server_url":"nats://h","sync_key":"k","nats_auth":{"type":"token","token":"t"},"device_id":"d","is_primary":true,"device_name":null})");
  }
}

TEST(RecordValues, EmptyDeviceNameIsAName) {
  auto text = config_with_auth(kAuthJson);
  text.pop_back();
  auto r = sync_config_from_json(text + R"(,"device_name":""})");
  ASSERT_TRUE(r) << r.error();
  // An empty string stays distinct from no name. Folding the two together would turn a name the
  // user cleared into null on the next write.
  EXPECT_EQ(r->device_name, std::optional<std::string>(""));
}

TEST(RecordValues, OtherMemberOrderReadsAsSameRecordAndWritesInFieldOrder) {
  // Neither the outer members nor those of the nested credentials are in field order, and the type
  // tag comes last.
  auto a = sync_config_from_json(
      R"({"is_primary":false,"device_name":"Laptop","device_id":"d","nats_auth":{"password":"p","username":"u","type":"user_pass"},"sync_key":"k","server_url":"s"})");
  auto b = sync_config_from_json(R"(["s","k",["user_pass","u","p"],"d",false,"Laptop"])");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The array form reaches the same record by position alone, which ties the order of its elements
  // to the order of the fields.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(serialize_sync_config(*a),
            R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"user_pass","username":"u","password":"p"},"device_id":"d","is_primary":false,"device_name":"Laptop"})");
}

TEST(RecordValues, TokenWithOtherMembersReadsAsToken) {
  // The tag comes after the members of two variants, so the reader can't settle on a variant when
  // it meets the username first.
  auto r = nats_auth_from_json(R"({"username":"u","password":"p","token":"t","type":"token"})");
  ASSERT_TRUE(r) << r.error();
  // Comparing variants checks which alternative is held as well as its contents.
  EXPECT_EQ(r->value, (std::variant<NatsAuth::UserPass, NatsAuth::Token, NatsAuth::NKey>(NatsAuth::Token{"t"})));
}

TEST(RecordValues, EnumerationObjectFormReadsItsKind) {
  // Both enumerations use the object form here. The table above shows only that such text is
  // accepted, not which value it yields.
  auto r = sync_message_from_json(message_with(R"({"invoice":null})", R"({"lock":null})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entity_type, SyncEntityType::Invoice);
  EXPECT_EQ(r->operation, SyncOperation::Lock);
}

TEST(RecordValues, LargestExpiryWrittenAsIntegerAndReadBack) {
  // The largest u64 can't pass through a double unharmed: the nearest double is
  // 18446744073709551616, one too many. The exact digits below therefore show that the value stays
  // an integer in both directions.
  PairingData d{"s", "k", NatsAuth{NatsAuth::NKey{"seed"}}, 18446744073709551615u};
  const auto text = serialize_pairing_data(d);
  EXPECT_EQ(text, R"({"server_url":"s","sync_key":"k","nats_auth":{"type":"n_key","seed":"seed"},"expires_at":18446744073709551615})");
  auto back = pairing_data_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
}

// ---- The "auth" argument, already parsed by the shell ----

TEST(NatsAuthFromValue, ReadsObjectAndArrayForms) {
  // ordered_json keeps members in the order written, so the seed really does reach the reader
  // before the tag.
  auto a = nats_auth_from_value(nlohmann::ordered_json::parse(R"({"seed":"s","type":"n_key"})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->value, (std::variant<NatsAuth::UserPass, NatsAuth::Token, NatsAuth::NKey>(NatsAuth::NKey{"s"})));
  // The first element selects the variant, and the others fill its fields in order: "u" is the
  // username and "p" the password.
  auto b = nats_auth_from_value(nlohmann::ordered_json::parse(R"(["user_pass","u","p"])"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->value, (std::variant<NatsAuth::UserPass, NatsAuth::Token, NatsAuth::NKey>(NatsAuth::UserPass{"u", "p"})));
}

// The input is already parsed, so syntax errors and positions can't occur. What remains must carry
// the same wording as the errors of the text reader.
TEST(NatsAuthFromValue, GivesTheReadersErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The list type is spelled out because nested braces alone give the loop nothing to deduce an
  // element type from.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"type":"token"})", "missing field `token`"},
           {R"({"type":"jwt"})", "unknown variant `jwt`, expected one of `user_pass`, `token`, `n_key`"},
           {R"({"type":"token","token":-3})", "invalid type: integer `-3`, expected a string"},
           {"5", "invalid type: integer `5`, expected internally tagged enum NatsAuth"},
           {"[]", "missing field `type`"},
       }) {
    auto r = nats_auth_from_value(nlohmann::ordered_json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// A record with two faults must report the same one in either order. In the third pair both the
// username and the password have the wrong type, so a reader that stops at the first bad member it
// meets would give two different errors.
TEST(NatsAuthFromValue, AnswersTheSameWhateverOrderTheMembersStandIn) {
  struct Case {
    const char* written;
    const char* reordered;
  };
  for (const auto& c : std::initializer_list<Case>{
           {R"({"type":"token","token":"t"})", R"({"token":"t","type":"token"})"},
           {R"({"type":"jwt","token":5})", R"({"token":5,"type":"jwt"})"},
           {R"({"type":"user_pass","username":1,"password":[]})", R"({"password":[],"username":1,"type":"user_pass"})"},
       }) {
    auto a = nats_auth_from_value(nlohmann::ordered_json::parse(c.written));
    auto b = nats_auth_from_value(nlohmann::ordered_json::parse(c.reordered));
    // Stops the test if only one of the two reads succeeds. After it, checking a alone is enough
    // to know whether b holds a value or an error.
    ASSERT_EQ(a.ok(), b.ok()) << c.written;
    if (a) {
      EXPECT_EQ(a->value, b->value) << c.written;
    } else {
      EXPECT_EQ(a.error(), b.error()) << c.written;
    }
  }
}

TEST(NatsAuthFromValue, DeeplyNestedUnknownMemberIsSkippedWithoutRecursion) {
  // The member is unknown to the token variant, so its contents don't matter, but the reader still
  // has to get past it.
  nlohmann::ordered_json deep = nlohmann::ordered_json::array();
  // Each turn wraps the previous value in a new one-element array. Moving is essential: a copy
  // would walk all levels built so far, recursively, and the total work would grow with the square
  // of the depth.
  for (int i = 0; i < 100000; ++i) deep = nlohmann::ordered_json::array({std::move(deep)});
  nlohmann::ordered_json auth = {{"type", "token"}, {"token", "t"}, {"extra", std::move(deep)}};
  // With one call per level, skipping the member would need about 100,000 nested calls and could
  // exhaust the stack, which ends the process instead of failing the test.
  auto r = nats_auth_from_value(auth);
  EXPECT_TRUE(r) << r.error();
}

// ---- Writing ----

TEST(RecordWriting, SyncMessageHasEightMembersInOrderWithNestedStamp) {
  // The values are given by position, in the order of the fields. The payload is itself JSON text
  // and the checksum is empty.
  SyncMessage m{"m-1", "dev", SyncEntityType::InvoiceItem, "u-1", SyncOperation::Delete, HLC{1700000000000, 0, "dev"},
                "{\"uuid\":\"u-1\"}", ""};
  // The payload is written as a string with its quotes escaped, not as a nested object, and the
  // empty checksum stays "" and does not become null.
  EXPECT_EQ(write_json(m),
            R"({"message_id":"m-1","device_id":"dev","entity_type":"invoice_item","entity_uuid":"u-1","operation":"delete","hlc":{"wall_time":1700000000000,"logical":0,"node_id":"dev"},"encrypted_payload":"{\"uuid\":\"u-1\"}","checksum":""})");
}

TEST(RecordWriting, ResultRecordsWriteAbsentValuesAsNullAndEmptyListsAsBrackets) {
  // The two absent values are a missing name and a missing time; both keep their member, so a
  // consumer can count on finding the key.
  EXPECT_EQ(write_json(PairedDevice{"d", std::nullopt, true, std::nullopt}),
            R"({"device_id":"d","device_name":null,"is_self":true,"last_seen_at":null})");
  EXPECT_EQ(write_json(SyncResult{3, 2, 0, {}}), R"({"sent":3,"received":2,"conflicts":0,"errors":[]})");
  EXPECT_EQ(write_json(SyncResult{0, 0, 0, {"a", "b"}}), R"({"sent":0,"received":0,"conflicts":0,"errors":["a","b"]})");
  EXPECT_EQ(write_json(SyncStatusInfo{"disabled", 4, false}), R"({"status":"disabled","pending":4,"configured":false})");
  EXPECT_EQ(write_json(PairingCodeInfo{"code", "000007"}), R"({"pairing_code":"code","short_code":"000007"})");
  // The total comes first and the nine counts follow in field order: 10 = 1 + 2 + 0 + 3 + 4.
  // Different counts make a swap among the filled fields visible.
  EXPECT_EQ(write_json(SnapshotImportCounts{10, 1, 2, 0, 3, 4, 0, 0, 0, 0}),
            R"({"total_entities":10,"users":1,"customers":2,"appointments":0,"invoices":3,"invoice_items":4,"quotes":0,"quote_items":0,"products":0,"company_info":0})");
}

TEST(RecordWriting, CommandAnswerValueKeepsTheFieldOrder) {
  EXPECT_EQ(to_json_value(PairedDevice{"d", "Laptop", false, std::nullopt}).dump(),
            R"({"device_id":"d","device_name":"Laptop","is_self":false,"last_seen_at":null})");
  // The members of the paired device happen to be in alphabetical order, so that record can't
  // reveal a JSON type that sorts its keys. This one can: sorted, "configured" would come first.
  EXPECT_EQ(to_json_value(SyncStatusInfo{"disabled", 4, false}).dump(),
            R"({"status":"disabled","pending":4,"configured":false})");
  EXPECT_EQ(to_json_value(SyncResult{1, 2, 0, {"e"}}).dump(), R"({"sent":1,"received":2,"conflicts":0,"errors":["e"]})");
  EXPECT_EQ(to_json_value(SnapshotImportCounts{3, 1, 2, 0, 0, 0, 0, 0, 0, 0}).dump(),
            R"({"total_entities":3,"users":1,"customers":2,"appointments":0,"invoices":0,"invoice_items":0,"quotes":0,"quote_items":0,"products":0,"company_info":0})");
}

TEST(RecordWriting, CommandAnswerValueSurvivesTextThatIsNotUtf8) {
  // The byte 0xff can't occur in UTF-8, and nlohmann's dump throws on such text by default. An
  // error message with stray bytes must not cost the caller the whole answer.
  auto v = to_json_value(SyncResult{0, 0, 0, {"Failed: \xff"}});
  // Checked before the lookup by name, which throws on a value such as an array or a string.
  ASSERT_TRUE(v.is_object());
  // The bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and the text around it is
  // kept.
  EXPECT_EQ(v["errors"][0], "Failed: \xef\xbf\xbd");
}

TEST(RecordWriting, StringsEscapedExactly) {
  // The length counts bytes, not characters: 13 single bytes and the two bytes of "ä".
  HLC h{1, 0, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa4", 15)};
  EXPECT_EQ(write_json(h), "{\"wall_time\":1,\"logical\":0,\"node_id\":\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa4\"}");
  // Reading the text back shows that the escapes chosen by the writer are understood by the reader
  // and restore the same bytes.
  auto back = hlc_from_json(write_json(h));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, h);
}

// ---- Round trips of every readable record ----

TEST(RecordRoundTrip, EveryReadableRecordReadsBackEqual) {
  // One value of each variant, so the configuration, the pairing data and the bare credentials
  // each pass through all three tags. The password has a non-ASCII letter.
  const NatsAuth auths[] = {NatsAuth{NatsAuth::UserPass{"user", "pässword"}}, NatsAuth{NatsAuth::Token{"tok"}},
                            NatsAuth{NatsAuth::NKey{"SUAM"}}};
  for (const auto& auth : auths) {
    // The device name has both a non-ASCII letter and quotes, so it needs escaping on the way out
    // and decoding on the way in.
    SyncConfig c{"tls://nats.example:4222", "key=", auth, "0a1b2c3d4e5f6071", true, "Büro \"PC\""};
    auto c2 = sync_config_from_json(serialize_sync_config(c));
    ASSERT_TRUE(c2) << c2.error();
    EXPECT_EQ(*c2, c);
    auto a2 = nats_auth_from_json(write_json(auth));
    ASSERT_TRUE(a2) << a2.error();
    EXPECT_EQ(*a2, auth);
    PairingData p{"s", "k", auth, 1700000300};
    auto p2 = pairing_data_from_json(serialize_pairing_data(p));
    ASSERT_TRUE(p2) << p2.error();
    EXPECT_EQ(*p2, p);
  }
  for (std::size_t k = 0; k < std::size(kSyncEntityTypeTexts); ++k) {
    // The cast needs the enumerators to run from 0 without gaps. The remainder by 3 keeps the
    // operation within its three values and pairs them with the kinds in turn: kind 4 gets
    // operation 1.
    SyncMessage m{"id", "dev", static_cast<SyncEntityType>(k), "uuid", static_cast<SyncOperation>(k % 3),
                  HLC{18446744073709551615u, 4294967295u, "dev"}, "payload", "sum"};
    auto m2 = sync_message_from_json(write_json(m));
    ASSERT_TRUE(m2) << m2.error();
    EXPECT_EQ(*m2, m);
  }
  SnapshotData s;
  s.version = 1;
  s.exported_at = "2024-05-01T12:00:00.250+00:00";
  s.device_id = "dev";
  // The wall time is in milliseconds and is the same moment as the export time above:
  // 1,714,564,800 seconds and 250 milliseconds.
  s.hlc_cursor = HLC{1714564800250, 0, "dev"};
  s.data.users = {R"({"id":1,"name":"Anna"})"};
  // The second row already holds escaped quotes, so writing it escapes them once more. The read
  // must undo just one of the two layers and leave the row's own JSON as it was. The lists not set
  // here are written empty.
  s.data.company_info = {"{}", R"({"a":"\"x\""})"};
  auto s2 = snapshot_data_from_json(write_json(s));
  ASSERT_TRUE(s2) << s2.error();
  EXPECT_EQ(*s2, s);
}

TEST(EntityTables, MapOneToOne) {
  for (std::size_t k = 0; k < std::size(kSyncEntityTypeTexts); ++k) {
    const auto kind = static_cast<SyncEntityType>(k);
    // Going to the table and back gives the same kind only if no two kinds share a table, so this
    // also rules out duplicates.
    EXPECT_EQ(entity_type_from_table(table_from_entity_type(kind)), kind);
  }
  // The round trip above would pass with any distinct names, so a few actual ones are pinned here.
  // The last has no plural form: its table and its kind use the same text.
  EXPECT_EQ(table_from_entity_type(SyncEntityType::User), "users");
  EXPECT_EQ(table_from_entity_type(SyncEntityType::InvoiceItem), "invoice_items");
  EXPECT_EQ(table_from_entity_type(SyncEntityType::CompanyInfo), "company_info");
  // The lookup is exact. A different case, the singular kind text, an empty name and tables
  // outside the nine kinds give no value, not an error or a nearest match.
  for (const char* other : {"Invoices", "template_items", "sync_metadata", "templates", "sync_outbox", "", "invoice"}) {
    EXPECT_EQ(entity_type_from_table(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace devsync
