// The process-wide sync slots, the state texts and the NATS client holder.
#include <gtest/gtest.h>

#include "sync/nats_transport.h"
#include "sync/state.h"

namespace devsync {
namespace {

// What the slots hold before any test has touched them, captured once the
// program has started and before the first test runs.
struct InitialSlots : ::testing::Environment {
  void SetUp() override {
    state = SYNC_STATE.get();
    config_empty = !SYNC_CONFIG.get().has_value();
    device_id_empty = !DEVICE_ID.get().has_value();
    client_empty = !NATS_CLIENT.read()->has_value();
  }
  // These start values are the opposite of what the test expects, so it fails if SetUp never ran
  // instead of passing on defaults. They are static so that tests can read them without the
  // environment object.
  static inline SyncState state = SyncState::error("not captured");
  static inline bool config_empty = false;
  static inline bool device_id_empty = false;
  static inline bool client_empty = false;
};
// Initialising a namespace-scope variable registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const kInitial = ::testing::AddGlobalTestEnvironment(new InitialSlots);

// Checks the captured values, not the live slots, so the result does not depend on which tests ran
// earlier.
TEST(SyncSlots, StartEmptyWithStateDisabled) {
  EXPECT_EQ(InitialSlots::state, SyncState::disabled());
  EXPECT_EQ(InitialSlots::state.status_text(), "disabled");
  EXPECT_TRUE(InitialSlots::config_empty);
  EXPECT_TRUE(InitialSlots::device_id_empty);
  EXPECT_TRUE(InitialSlots::client_empty);
}

TEST(SyncStateText, OneTextPerVariantAndErrorLeavesItsMessageOut) {
  EXPECT_EQ(SyncState::disabled().status_text(), "disabled");
  EXPECT_EQ(SyncState::disconnected().status_text(), "disconnected");
  EXPECT_EQ(SyncState::connecting().status_text(), "connecting");
  EXPECT_EQ(SyncState::connected().status_text(), "connected");
  EXPECT_EQ(SyncState::syncing().status_text(), "syncing");
  EXPECT_EQ(SyncState::error("Connection refused").status_text(), "error");
  EXPECT_EQ(SyncState::error("Connection refused").message, "Connection refused");
}

TEST(SyncSlotsAccess, ReplacingAValueGivesTheNewOneAndCopiesAreIndependent) {
  Slot<std::optional<SyncConfig>> slot;
  SyncConfig c{"s", "k", NatsAuth{NatsAuth::Token{"t"}}, "d", true, std::nullopt};
  slot.set(c);
  auto copy = slot.get();
  // Stops the test here if the slot is empty, since the next line dereferences the copy.
  ASSERT_TRUE(copy);
  copy->server_url = "changed";
  EXPECT_EQ(slot.get()->server_url, "s");
  slot.set(std::nullopt);
  EXPECT_FALSE(slot.get());
}

TEST(NatsSyncClientNew, IsEmptyAndDisabledWithFieldsOfItsOwn) {
  NatsSyncClient holder;
  // The four fields are pointers, so they are checked before the lines below dereference them.
  ASSERT_TRUE(holder.client && holder.jetstream && holder.config && holder.state);
  EXPECT_EQ(*holder.client->read(), nullptr);
  EXPECT_EQ(*holder.jetstream->read(), nullptr);
  EXPECT_FALSE(holder.config->read()->has_value());
  EXPECT_EQ(*holder.state->read(), SyncState::disabled());

  NatsSyncClient other;
  EXPECT_NE(holder.state.get(), other.state.get());
  // A copy of the holder shares its fields by reference count.
  NatsSyncClient shared = holder;
  *shared.state->write() = SyncState::connecting();
  // The write guard above was a temporary that ended with its statement, so this read does not
  // wait on it.
  EXPECT_EQ(*holder.state->read(), SyncState::connecting());
}

TEST(NatsClientSlot, HoldsAndReleasesAHolder) {
  {
    // The braces end the guard's life, releasing the write lock before the same thread reads the
    // slot below.
    auto w = NATS_CLIENT.write();
    *w = NatsSyncClient();
  }
  EXPECT_TRUE(NATS_CLIENT.read()->has_value());
  {
    auto w = NATS_CLIENT.write();
    // Leaves the process-wide slot empty again for whichever test comes next.
    w->reset();
  }
  EXPECT_FALSE(NATS_CLIENT.read()->has_value());
}

TEST(NatsClientSlot, ReadersShareTheLock) {
  auto first = NATS_CLIENT.read();
  auto second = NATS_CLIENT.read();  // would deadlock if readers excluded each other
  // Compares the two readers with each other, so it holds whether or not the slot is filled.
  EXPECT_EQ(first->has_value(), second->has_value());
}

}  // namespace
}  // namespace devsync
