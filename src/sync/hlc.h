// The hybrid-logical-clock stamp. Stamps made here carry the wall time with
// the sub-millisecond part cut off and the counter 0; no clock state is kept
// between stamps and received stamps never move the next one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "sync/clock.h"

namespace devsync {

struct HLC {
  std::uint64_t wall_time = 0;  // milliseconds since the Unix epoch
  std::uint32_t logical = 0;
  std::string node_id;          // id of the device that made the stamp

  // A stamp for now, read afresh from `clock`. A clock before 1970 gives
  // wall time 0.
  static HLC create(std::string node_id, const Clock& clock = system_clock());

  // Ordered by wall time, then counter, then node id byte by byte as
  // unsigned values (a node id that begins the other is the smaller). A
  // received change wins only with a strictly greater stamp.
  friend std::strong_ordering operator<=>(const HLC& a, const HLC& b);
  friend bool operator==(const HLC& a, const HLC& b) = default;
};

}  // namespace devsync
