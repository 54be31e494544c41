// The wall clock and the random source of device sync, as seams: production
// code reads the system clock and the operating system's generator, tests
// inject fixed times and fixed values so nothing ever sleeps or depends on
// chance.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "util/result.h"

namespace devsync {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The system's wall clock, at its finest resolution.
const Clock& system_clock();

// A clock that always reads the time it was given; for tests and for
// computations that must agree on one instant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint t) : t_(t) {}
  TimePoint now() const override { return t_; }
  void set(TimePoint t) { t_ = t; }

 private:
  TimePoint t_;
};

// Milliseconds since the Unix epoch, the sub-millisecond part cut off; a time
// before 1970 reads as 0 rather than wrapping.
std::uint64_t unix_millis(TimePoint t);
// Whole seconds since the Unix epoch, rounded down; before 1970 reads as 0.
std::uint64_t unix_seconds(TimePoint t);

// RFC 3339 in UTC with the offset "+00:00" (never "Z") and a fraction of 0,
// 3, 6 or 9 digits, the shortest that holds the time exactly.
std::string format_rfc3339(TimePoint t);

// A cryptographically secure source of random bytes.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with fresh random bytes. Fails only when the generator does
  // (it is then not safe to go on with weaker bytes).
  virtual util::Status fill(std::span<std::uint8_t> out) = 0;
  // The next unsigned 32-bit value (four fresh bytes, little-endian).
  virtual util::Result<std::uint32_t> next_u32();
};

// The operating system's generator, through crypto's random_bytes (which
// cannot fail), shared by the whole process.
RandomSource& system_random();

}  // namespace devsync
