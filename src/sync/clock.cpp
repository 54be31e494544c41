#include "sync/clock.h"

#include "crypto/secure_memory.h"

namespace devsync {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

class SystemRandom final : public RandomSource {
 public:
  util::Status fill(std::span<std::uint8_t> out) override {
    crypto::random_bytes(out.data(), out.size());
    return {};
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::uint64_t unix_millis(TimePoint t) {
  auto ns = t.time_since_epoch().count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000u;
}

std::uint64_t unix_seconds(TimePoint t) {
  auto ns = t.time_since_epoch().count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000'000u;
}

util::Result<std::uint32_t> RandomSource::next_u32() {
  std::uint8_t b[4];
  if (auto s = fill(b); !s) return std::move(s).take_error();
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

RandomSource& system_random() {
  static SystemRandom random;
  return random;
}

}  // namespace devsync
