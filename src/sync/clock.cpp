#include "sync/clock.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <string>

namespace devsync {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

class OpenSslRandom final : public RandomSource {
 public:
  util::Status fill(std::span<std::uint8_t> out) override {
    if (out.empty()) return {};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
      char text[256] = "unknown error";
      if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
      return util::err(std::string("Failed to generate random bytes: ") + text);
    }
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
  static OpenSslRandom random;
  return random;
}

}  // namespace devsync
