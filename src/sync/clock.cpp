#include "sync/clock.h"

#include <cstdio>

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

std::string format_rfc3339(TimePoint t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const hh_mm_ss<nanoseconds> tod{in_day};
  const auto sub = static_cast<long long>(tod.subseconds().count());

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (sub != 0) {
    if (sub % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", sub / 1'000'000);
    } else if (sub % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", sub / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", sub);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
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
