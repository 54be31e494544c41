// Seams for the device-sync tests: fixed random values, fixed instants, rows
// as the connection answers them and a fresh temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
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

// A row as the connection answers it: each column's name, declared type and value.
struct Cell {
  std::string name;
  std::string declared_type;
  db::Value value;
};

inline db::Row row_of(const std::vector<Cell>& cells) {
  auto columns = std::make_shared<std::vector<db::Column>>();
  db::Row row;
  for (const auto& c : cells) {
    columns->push_back({c.name, c.declared_type});
    row.values.push_back(c.value);
  }
  row.columns = std::move(columns);
  return row;
}

inline TimePoint at_unix_seconds(std::int64_t s, std::int64_t ns = 0) {
  return TimePoint(std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
}

using testing_support::TempDir;

}  // namespace devsync::testing
