// Errors are values on the host: every operation that can fail returns a
// Result holding either its value or the one human-readable error text that
// reaches the caller unchanged (nothing is thrown across the IPC boundary).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace util {

// The error side of a Result: one text, exactly as the caller must see it.
struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}       // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace util

// Declares `var` as the Result of the expression and, when it failed, returns
// its error from the enclosing function (whose own Result may hold another
// value type); afterwards `*var` is the value. The expression may contain
// commas.
#define PEMBRIX_TRY(var, ...) \
  auto var = (__VA_ARGS__);   \
  if (!var) return std::move(var).take_error()
