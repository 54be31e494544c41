// One synchronisation pass of this device with its group: push the oldest
// change-outbox entries (at most 100), pull the device's pending messages (at
// most 100) and apply the other devices' changes under the clock rule.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "sync/clock.h"
#include "sync/nats_transport.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

inline constexpr unsigned kOutboxBatch = 100;
inline constexpr unsigned kPullBatch = 100;

// The stamps of one pass: each new one is greater than the one before it
// (two in one millisecond differ by their counter) and than the entity's
// recorded stamp, so a local change made after a received one outranks it.
class PassClock {
 public:
  PassClock(std::string node_id, const Clock& clock) : node_id_(std::move(node_id)), clock_(clock) {}
  HLC next(const std::optional<HLC>& at_least_above = std::nullopt);

 private:
  std::string node_id_;
  const Clock& clock_;
  std::optional<HLC> last_;
};

struct SyncPassOptions {
  const Clock* clock = &system_clock();
  // Test seam: called before each received change is dealt with; false ends
  // the pass's work on messages there, as a crash would (nothing applied or
  // acknowledged from that message on).
  std::function<bool(const PulledMessage&)> before_apply;
};

// The pass, with the configuration copied from SYNC_CONFIG and the
// connection held in NATS_CLIENT (read-locked for the whole pass). Early
// failures reject the call ("Sync not configured", the resolver's text,
// "Failed to connect to database: <error>", "Not connected to NATS", "Failed
// to query outbox: <error>") and leave the state Error (except the first);
// otherwise the result lists every error met and the state ends Connected. A
// connection made to another server or with other credentials than the
// copied configuration counts as no connection.
util::Result<SyncResult> sync_now(const std::function<util::Result<std::filesystem::path>()>& app_data_dir,
                                  const SyncPassOptions& options = {});

}  // namespace devsync
