/*
 * Supplies the process-wide clock and random source, and turns time points into numbers or text.
 * The two accessors return function-local statics, built on first use and shared by later callers.
 * The conversions start from signed nanoseconds since the Unix epoch, so times before 1970 need
 * care in each of them.
 */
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
  // Tested before the cast, which would turn a negative count into a huge time.
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000u;
}

std::uint64_t unix_seconds(TimePoint t) {
  auto ns = t.time_since_epoch().count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000'000u;
}

// Every applied change stamps its clock record with this text, so it is made
// digit by digit rather than by a formatting call per field.
std::string format_rfc3339(TimePoint t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: 1 ns before the epoch
  // gives 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{t - day};
  const int year = static_cast<int>(ymd.year());
  const auto sub = static_cast<std::uint64_t>(tod.subseconds().count());

  char buf[40];
  char* out = buf;
  auto put = [&out](std::uint64_t value, int width) {
    // Filled from the last digit back, which pads with zeros: 7 at width 2 becomes 07.
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += width;
  };
  // Nanoseconds in 64 bits reach from 1677 to 2262: four digits always.
  put(static_cast<std::uint64_t>(year), 4);
  *out++ = '-';
  put(static_cast<unsigned>(ymd.month()), 2);
  *out++ = '-';
  put(static_cast<unsigned>(ymd.day()), 2);
  *out++ = 'T';
  put(static_cast<std::uint64_t>(tod.hours().count()), 2);
  *out++ = ':';
  put(static_cast<std::uint64_t>(tod.minutes().count()), 2);
  *out++ = ':';
  put(static_cast<std::uint64_t>(tod.seconds().count()), 2);
  // The shortest of milli-, micro- and nanoseconds that holds the fraction.
  if (sub != 0) {
    *out++ = '.';
    // 120'000'000 ns is written as .120, but 1'500 ns needs all nine digits, .000001500, as it is
    // not a whole number of microseconds.
    if (sub % 1'000'000 == 0) {
      put(sub / 1'000'000, 3);
    } else if (sub % 1'000 == 0) {
      put(sub / 1'000, 6);
    } else {
      put(sub, 9);
    }
  }
  for (char c : {'+', '0', '0', ':', '0', '0'}) *out++ = c;
  return std::string(buf, static_cast<std::size_t>(out - buf));
}

util::Result<std::uint32_t> RandomSource::next_u32() {
  std::uint8_t b[4];
  if (auto s = fill(b); !s) return std::move(s).take_error();
  // Each byte is widened before its shift, because a promoted int could overflow at 24 bits; bytes
  // 1, 2, 0, 0 give 513.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

RandomSource& system_random() {
  static SystemRandom random;
  return random;
}

}  // namespace devsync
