// Clock stamps, their order, the device id, the sync key and the group id.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "wire/base64.h"
#include "sync/hlc.h"
#include "sync/identity.h"
#include "sync_test_support.h"

namespace devsync {
namespace {

using testing::at_unix_seconds;
using testing::FixedRandom;

// Checks how stamps and identifiers are made and compared. Tests that need exact values pass in a
// fixed clock or fixed random bytes; the others call the real system sources and check only form,
// stability or difference. The device id tests turn on the slot that holds the id: the first call
// fills it, later and concurrent calls read it, and a failed call leaves it empty.
bool is_lower_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(HlcCreate, CutsOffTheMillisecondAndStartsTheCounterAtZero) {
  // 1 s and 999,999,900 ns are 1999.9999 ms. Cutting off gives 1999, where rounding would give
  // 2000, a time the clock has not reached.
  FixedClock clock(at_unix_seconds(1, 999'999'900));  // 1970-01-01T00:00:01.9999999Z
  const HLC h = HLC::create("node", clock);
  EXPECT_EQ(h.wall_time, 1999u);
  EXPECT_EQ(h.logical, 0u);
  EXPECT_EQ(h.node_id, "node");
}

TEST(HlcCreate, ClockBefore1970GivesZeroRatherThanWrapping) {
  // wall_time is unsigned: -5000 ms would wrap to 18446744073709546616 and sort after every real
  // stamp.
  FixedClock clock(at_unix_seconds(-5));
  EXPECT_EQ(HLC::create("n", clock).wall_time, 0u);
}

TEST(HlcCreate, ReadsTheSystemClockAfresh) {
  // Taken before the stamp is made, so the stamp can't be smaller while the system clock runs
  // forward.
  const auto before = unix_millis(system_clock().now());
  const HLC h = HLC::create("n");
  EXPECT_GE(h.wall_time, before);
}

struct OrderCase {
  const char* name;
  HLC a;
  HLC b;
  std::strong_ordering expected;
};

class HlcOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(HlcOrder, ComparesWallTimeThenCounterThenNodeBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(c.a <=> c.b, c.expected);
  // The opposite answer is worked out from the expected one, so each example also checks the
  // swapped comparison.
  const auto reversed = c.expected < 0   ? std::strong_ordering::greater
                        : c.expected > 0 ? std::strong_ordering::less
                                         : std::strong_ordering::equal;
  EXPECT_EQ(c.b <=> c.a, reversed);
  EXPECT_EQ(c.a == c.b, c.expected == 0);
}

// bytes_unsigned needs node ids compared as unsigned bytes: C3 is 195 and "z" is 122, but as a
// signed char C3 would be -61 and sort first. Likewise 18446744073709551615 would be -1 if
// wall_time were read as signed.
INSTANTIATE_TEST_SUITE_P(
    Examples, HlcOrder,
    ::testing::Values(OrderCase{"prefix_is_smaller", {1000, 0, "a"}, {1000, 0, "ab"}, std::strong_ordering::less},
                      OrderCase{"bytes_decide", {1000, 0, "ab"}, {1000, 0, "b"}, std::strong_ordering::less},
                      OrderCase{"counter_before_node", {1000, 1, "a"}, {1000, 0, "z"}, std::strong_ordering::greater},
                      OrderCase{"wall_time_first", {1001, 0, "a"}, {1000, 7, "z"}, std::strong_ordering::greater},
                      OrderCase{"equal", {1000, 0, "a"}, {1000, 0, "a"}, std::strong_ordering::equal},
                      OrderCase{"bytes_unsigned", {1000, 0, "\xc3\xa4"}, {1000, 0, "z"}, std::strong_ordering::greater},
                      OrderCase{"wall_time_unsigned", {18446744073709551615u, 0, "a"}, {1, 0, "a"},
                                std::strong_ordering::greater}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendHex, WritesTwoLowerCaseDigitsPerByteHighHalfFirst) {
  const std::uint8_t bytes[] = {0x0a, 0xff, 0x00, 0x7b};
  // The starting "x" shows that digits are added to the string and do not replace it.
  std::string out = "x";
  append_hex(bytes, out);
  EXPECT_EQ(out, "x0aff007b");
}

TEST(DeviceId, IsTheHexOfEightRandomBytes) {
  FixedRandom random({0x0a, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xf7});
  auto id = generate_device_id(random);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "0a010203040506f7");
}

TEST(DeviceId, FreshIdsAreSixteenHexCharactersAndDiffer) {
  auto a = generate_device_id();
  auto b = generate_device_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_TRUE(is_lower_hex(*a)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(DeviceId, MadeOnceAndKeptForTheRun) {
  Slot<std::optional<std::string>> slot;
  // Sixteen bytes are enough for two ids. A second draw would give 090a0b0c0d0e0f10, so equal ids
  // show that the second call used the slot.
  FixedRandom random({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  auto first = get_device_id(slot, random);
  auto second = get_device_id(slot, random);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "0102030405060708");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(slot.get(), std::optional<std::string>(*first));
}

TEST(DeviceId, ConcurrentFirstCallsAllGetTheSameId) {
  Slot<std::optional<std::string>> slot;
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element, and the joins come before the vector is read, so
    // the test needs no lock.
    threads.emplace_back([&, i] { seen[i] = get_device_id(slot, system_random()).value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
}

TEST(DeviceId, FailingGeneratorLeavesTheSlotEmpty) {
  Slot<std::optional<std::string>> slot;
  testing::FailingRandom random;
  auto id = get_device_id(slot, random);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to generate random bytes: test");
  // Nothing half-made is kept, so a later call still finds the slot empty.
  EXPECT_FALSE(slot.get().has_value());
}

TEST(DeviceId, ProcessWideIdIsStable) {
  auto a = get_device_id();
  auto b = get_device_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_TRUE(is_lower_hex(*a));
}

TEST(SyncKey, IsFortyFourCharactersOfBase64OfThirtyTwoBytes) {
  auto a = generate_sync_key();
  auto b = generate_sync_key();
  ASSERT_TRUE(a && b);
  // 32 bytes are ten groups of three, giving 40 characters, and two bytes more, giving three
  // characters and one "=". So index 43 is padding and index 42 is not.
  EXPECT_EQ(a->size(), 44u);
  EXPECT_EQ(a->back(), '=');
  EXPECT_NE((*a)[42], '=');
  auto decoded = wire::base64_decode(*a);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(GroupId, IsTheFirstEightBytesOfSha256OfTheText) {
  // Eight bytes of the digest are written as 16 hex digits.
  EXPECT_EQ(sync_group_id("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(sync_group_id(""), "e3b0c44298fc1c14");
}

TEST(GroupId, HashesTheKeyTextNotItsDecodedBytes) {
  const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes
  const std::string zeros(32, '\0');
  EXPECT_NE(sync_group_id(key), sync_group_id(zeros));
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  EXPECT_EQ(sync_group_id(zeros), "66687aadf862bd77");
  EXPECT_EQ(sync_group_id(key).size(), 16u);
}

}  // namespace
}  // namespace devsync
