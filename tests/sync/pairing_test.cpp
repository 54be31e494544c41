// Pairing codes (strict Base64 of the pairing data, valid through their
// expiry second) and six-digit short codes.
#include <gtest/gtest.h>

#include "wire/base64.h"
#include "sync/config_file.h"
#include "sync/pairing.h"
#include "sync/record_json.h"
#include "sync/state.h"
#include "sync_test_support.h"

namespace devsync {
namespace {

using testing::at_unix_seconds;
using testing::FixedRandom;

// The expiry is 300 seconds after the clock of the refusal cases below, so a damaged code built
// from this record fails there for its damage and not for its age.
const PairingData kData{"tls://nats.example:4222", "c2VjcmV0LWtleS1vZi10aGUtZ3JvdXAtMzItYnl0ZXM=",
                        NatsAuth{NatsAuth::UserPass{"alice", "s3cret"}}, 1'700'000'300};

std::string code_of(const PairingData& d) { return encode_pairing_code(d).value(); }

TEST(PairingCode, IsBase64OfTheCompactJson) {
  const auto code = code_of(kData);
  // Comparing decoded bytes with the serializer's output pins the exact member order and spacing,
  // which a comparison of parsed records would let slip.
  EXPECT_EQ(wire::base64_decode(code).value(), serialize_pairing_data(kData));
  // Padded Base64 gives four characters for each started group of three bytes: 89 bytes make 30
  // groups, so 120 characters.
  EXPECT_EQ(code.size(), (serialize_pairing_data(kData).size() + 2) / 3 * 4);
}

TEST(PairingCode, ValidThroughItsExpirySecondAndRefusedOneSecondLater) {
  const auto code = code_of(kData);
  // The last nanosecond of the expiry second shows that whole seconds are compared: 1,700,000,300
  // is not yet later than the expiry, 1,700,000,301 is.
  FixedClock clock(at_unix_seconds(1'700'000'300, 999'999'999));
  auto at_expiry = decode_pairing_code(code, clock);
  ASSERT_TRUE(at_expiry) << at_expiry.error();
  EXPECT_EQ(*at_expiry, kData);
  clock.set(at_unix_seconds(1'700'000'301));
  auto later = decode_pairing_code(code, clock);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Pairing code has expired");
}

// One refused code with its exact error. The name becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct BadCode {
  const char* name;
  std::string code;
  std::string expected_error;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a byte
// dump of the struct.
void PrintTo(const BadCode& c, std::ostream* os) { *os << c.name; }

class PairingCodeDecoding : public ::testing::TestWithParam<BadCode> {};

TEST_P(PairingCodeDecoding, RefusesWithTheFirstFailingStep) {
  FixedClock clock(at_unix_seconds(1'700'000'000));
  auto r = decode_pairing_code(GetParam().code, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().expected_error);
}

// This changes a code only if its JSON length is no multiple of three. The record used below has
// 89 bytes, which leaves one '=' to remove.
std::string strip_padding(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}
std::string with_line_break(std::string s) { return s.insert(8, "\n"); }
// In ASCII text only the last character of a Base64 group can be '+' or '/', made from the low six
// bits of the group's third byte: '>' gives 62, which is '+', and '?' gives 63, which is '/'.
std::string url_safe(std::string s) {
  for (auto& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}
// A code whose text has both alphabet-specific characters, so the URL-safe
// form differs from the standard one.
const PairingData kWithSymbols{"s", "\x3f\x3f>>\x3f\x3f>>", NatsAuth{NatsAuth::Token{"~~~~"}}, 1'700'000'300};

// The cases follow the order of the steps: Base64, UTF-8, JSON, expiry. The code without padding
// has expiry 1, long past, yet reports its encoding. An empty code is valid Base64 for no bytes,
// so the JSON reader is the one to refuse it. In the URL-safe case the key starts at byte 30 of
// the JSON, so its third character '>' ends group 10 and the first '-' (symbol 45) stands at
// offset 43. The damaged JSON has 89 good bytes, which puts the added "x" at column 90.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingCodeDecoding,
    ::testing::Values(
        BadCode{"padding_removed", strip_padding(code_of(PairingData{"s", "k", NatsAuth{NatsAuth::Token{"t"}}, 1})),
                "Invalid pairing code encoding: Invalid padding"},
        BadCode{"line_break", with_line_break(code_of(kData)), "Invalid pairing code encoding: Invalid symbol 10, offset 8."},
        BadCode{"url_safe_alphabet", url_safe(code_of(kWithSymbols)),
                "Invalid pairing code encoding: Invalid symbol " +
                    std::to_string(static_cast<int>(url_safe(code_of(kWithSymbols))[url_safe(code_of(kWithSymbols))
                                                                                      .find_first_of("-_")])) +
                    ", offset " + std::to_string(url_safe(code_of(kWithSymbols)).find_first_of("-_")) + "."},
        BadCode{"not_utf8", wire::base64_encode("\xff\xfe"),
                "Invalid pairing code content: invalid utf-8 sequence of 1 bytes from index 0"},
        BadCode{"empty_object", wire::base64_encode("{}"), "Failed to parse pairing data: missing field `server_url`"},
        BadCode{"empty_code", "", "Failed to parse pairing data: EOF while parsing a value at line 1 column 0"},
        // The expiry is checked last: an old code with damaged JSON reports the JSON.
        BadCode{"expired_and_damaged",
                wire::base64_encode(serialize_pairing_data(PairingData{"s", "k", NatsAuth{NatsAuth::Token{"t"}}, 1}) + "x"),
                "Failed to parse pairing data: trailing characters at line 1 column 90"},
        BadCode{"expired", code_of(PairingData{"s", "k", NatsAuth{NatsAuth::Token{"t"}}, 1'699'999'999}),
                "Pairing code has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the URL-safe case above: if the text had neither symbol, the replacement would do nothing
// and the case would test an ordinary code.
TEST(PairingCodeDecoding, UrlSafeFormReallyDiffers) {
  EXPECT_NE(url_safe(code_of(kWithSymbols)), code_of(kWithSymbols));
}

TEST(ShortCode, IsTheRandomValueModuloAMillionZeroPadded) {
  // Each call takes the next number of the second list, so the order of the expectations matters.
  // 4,294,967,295 modulo 1,000,000 is 967,295, and 1,000,000 gives 0, which still needs six
  // digits.
  FixedRandom random({0}, {7, 4294967295u, 1000000u, 999999u});
  EXPECT_EQ(generate_short_code(random).value(), "000007");
  EXPECT_EQ(generate_short_code(random).value(), "967295");
  EXPECT_EQ(generate_short_code(random).value(), "000000");
  EXPECT_EQ(generate_short_code(random).value(), "999999");
}

TEST(ShortCode, FreshCodesAreSixDigits) {
  auto code = generate_short_code();
  ASSERT_TRUE(code);
  ASSERT_EQ(code->size(), 6u);
  EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
}

TEST(GenerateQr, WithoutConfigurationIsRefused) {
  // The configuration is a slot shared by the whole process, so the test empties it first and does
  // not depend on what ran before.
  SYNC_CONFIG.set(std::nullopt);
  auto r = sync_generate_qr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Sync not configured");
}

TEST(GenerateQr, CarriesTheConfigurationsServerKeyAndCredentialsForThreeHundredSeconds) {
  const SyncConfig config{"nats://10.0.0.2:4222", "a2V5", NatsAuth{NatsAuth::NKey{"SUACSSL"}}, "0011223344556677",
                          true, "Desk"};
  SYNC_CONFIG.set(config);
  // A state other than disabled, so that a reset by the call would show in the check below.
  SYNC_STATE.set(SyncState::connected());
  // The 0.6 seconds are dropped, not rounded up: the expiry is 1,700,000,000 + 300.
  FixedClock clock(at_unix_seconds(1'700'000'000, 600'000'000));
  auto code = sync_generate_qr(clock);
  ASSERT_TRUE(code) << code.error();
  auto data = decode_pairing_code(*code, clock);
  ASSERT_TRUE(data) << data.error();
  // Device id, primary flag and device name stay behind, since the pairing data has no fields for
  // them.
  EXPECT_EQ(*data, (PairingData{config.server_url, config.sync_key, config.nats_auth, 1'700'000'300}));
  // Neither slot changes.
  EXPECT_EQ(SYNC_CONFIG.get(), std::optional<SyncConfig>(config));
  EXPECT_EQ(SYNC_STATE.get(), SyncState::connected());
  // A later call makes a new code that differs in its expiry only.
  clock.set(at_unix_seconds(1'700'000'010));
  auto later = decode_pairing_code(sync_generate_qr(clock).value(), clock);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->expires_at, 1'700'000'310u);
  // Both slots outlive the test, so they are put back for the tests that follow.
  SYNC_CONFIG.set(std::nullopt);
  SYNC_STATE.set(SyncState::disabled());
}

}  // namespace
}  // namespace devsync
