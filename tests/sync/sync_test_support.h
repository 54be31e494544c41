// Seams for the device-sync tests: fixed random values, fixed instants and a
// fresh temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "sync/clock.h"

namespace devsync::testing {

// Hands out the given bytes in turn (repeating them when they run out) and,
// for next_u32, the given values first.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(std::vector<std::uint8_t> bytes = {0}, std::deque<std::uint32_t> values = {})
      : bytes_(std::move(bytes)), values_(std::move(values)) {}
  util::Status fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = bytes_[pos_++ % bytes_.size()];
    return {};
  }
  util::Result<std::uint32_t> next_u32() override {
    if (values_.empty()) return RandomSource::next_u32();
    auto v = values_.front();
    values_.pop_front();
    return v;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::deque<std::uint32_t> values_;
  std::size_t pos_ = 0;
};

class FailingRandom final : public RandomSource {
 public:
  util::Status fill(std::span<std::uint8_t>) override { return util::err("Failed to generate random bytes: test"); }
};

inline TimePoint at_unix_seconds(std::int64_t s, std::int64_t ns = 0) {
  return TimePoint(std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
}

using testing_support::TempDir;

}  // namespace devsync::testing
