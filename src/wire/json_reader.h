// The strict JSON reader every group shares (device sync's records, command
// arguments), built on nlohmann-json's SAX interface so that every member and
// every number kind is seen as written (the ordinary parser keeps the last of two equal keys and
// folds number kinds). A tree of ValueReaders, one per expected value, says
// what is acceptable; the first mismatch ends the read with a text in the
// style peers use ("missing field `node_id`", "invalid type: floating point
// `1.5`, expected u64", "trailing characters at line 1 column 3").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace wire {

// One scalar value as the reader saw it.
struct Scalar {
  enum class Kind { Null, Bool, Int, Uint, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;    // Int: only numbers written with a minus sign
  std::uint64_t uinteger = 0; // Uint: non-negative integers up to 2^64-1
  double real = 0;             // Float: a fraction, an exponent, or out of range
  std::string text;            // String, escapes resolved
};

enum class Container { Object, Array };

// How a value is named in error texts: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe(const Scalar& value);
std::string describe(Container kind);
// A parsed value named the same way, for the argument errors of commands.
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

// The reader's error texts.
util::Error invalid_type(std::string_view found, std::string_view expected);
util::Error invalid_value(std::string_view found, std::string_view expected);
util::Error invalid_length(std::size_t length, std::string_view expected);
util::Error missing_field(std::string_view name);
util::Error duplicate_field(std::string_view name);
util::Error unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

// "struct HLC with 3 elements", "struct variant NatsAuth::Token with 1 element".
std::string with_elements(std::string_view what, std::size_t count);

// Consumes one JSON value. A scalar arrives in one call of scalar(); an
// object or array opens with begin(), then (for objects, after each key())
// child() names the reader of the next inner value and child_done() follows
// it, and end() closes it. Every call may reject the input.
class ValueReader {
 public:
  virtual ~ValueReader() = default;
  virtual util::Status scalar(Scalar& value) = 0;
  virtual util::Status begin(Container kind) = 0;
  virtual util::Status key(std::string& name);
  virtual util::Result<ValueReader*> child();
  virtual util::Status child_done();
  virtual util::Status end();
};

// Reads `text` as one value into `root`. White space (blank, tab, line feed,
// carriage return) may stand before and after it, nothing else.
util::Status read_text(std::string_view text, ValueReader& root);

// Reads an already parsed value (such as a command argument) by the same
// rules; what the parser folded (repeated keys) can no longer be seen. An
// object's members are read in byte order of their names, whatever order the
// value keeps, so which of two faults is reported does not depend on how the
// value was built.
util::Status read_value(const nlohmann::ordered_json& value, ValueReader& root);

// ---- Readers of the value kinds the records use ----

// Accepts any well-formed value and keeps nothing.
class SkipReader final : public ValueReader {
 public:
  util::Status scalar(Scalar&) override { return {}; }
  util::Status begin(Container) override { return {}; }
  util::Status key(std::string&) override { return {}; }
  util::Result<ValueReader*> child() override { return static_cast<ValueReader*>(this); }
  util::Status child_done() override { return {}; }
  util::Status end() override { return {}; }
  static SkipReader& instance();
};

class StringReader final : public ValueReader {
 public:
  explicit StringReader(std::string& out) : out_(out) {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;

 private:
  std::string& out_;
};

// A string, or null for none.
class OptionalStringReader final : public ValueReader {
 public:
  explicit OptionalStringReader(std::optional<std::string>& out) : out_(out) {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;

 private:
  std::optional<std::string>& out_;
};

class BoolReader final : public ValueReader {
 public:
  explicit BoolReader(bool& out) : out_(out) {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;

 private:
  bool& out_;
};

// A non-negative integer written without fraction or exponent, at most `max`.
class UnsignedReader final : public ValueReader {
 public:
  UnsignedReader(std::uint32_t& out)  // NOLINT
      : out32_(&out), max_(0xFFFFFFFFu), name_("u32") {}
  UnsignedReader(std::uint64_t& out)  // NOLINT
      : out64_(&out), max_(UINT64_MAX), name_("u64") {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;

 private:
  std::uint64_t* out64_ = nullptr;
  std::uint32_t* out32_ = nullptr;
  std::uint64_t max_;
  std::string_view name_;
};

// An array whose elements are all strings.
class StringListReader final : public ValueReader {
 public:
  explicit StringListReader(std::vector<std::string>& out) : out_(out), element_(current_) {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;
  util::Result<ValueReader*> child() override { return static_cast<ValueReader*>(&element_); }
  util::Status child_done() override;

 private:
  std::vector<std::string>& out_;
  std::string current_;
  StringReader element_;
};

// An enumeration: one of its texts as a string, or a one-member object
// {"<text>":null}. `set` receives the position of the text. `name` is the
// enumeration's name in error texts ("enum SyncOperation").
class EnumReader final : public ValueReader {
 public:
  EnumReader(std::function<void(std::size_t)> set, std::string_view name,
             std::span<const std::string_view> texts)
      : set_(std::move(set)), name_(name), texts_(texts) {}
  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;
  util::Status key(std::string& name) override;
  util::Result<ValueReader*> child() override;
  util::Status end() override;

 private:
  util::Status pick(const std::string& text);
  std::function<void(std::size_t)> set_;
  std::string_view name_;
  std::span<const std::string_view> texts_;
  bool has_key_ = false;
};

// A record read from an object (members in any order, unknown members
// skipped, none twice, every required one present) or from an array of its
// field values in field order, exactly one element per field.
class StructReader final : public ValueReader {
 public:
  struct Field {
    std::string_view name;
    std::unique_ptr<ValueReader> reader;
    bool required = true;
  };

  // `name` is the record as error texts name it: "struct HLC", or "struct
  // variant NatsAuth::Token" for the members of a credentials variant.
  StructReader(std::string_view name, std::vector<Field> fields);

  util::Status scalar(Scalar& value) override;
  util::Status begin(Container kind) override;
  util::Status key(std::string& name) override;
  util::Result<ValueReader*> child() override;
  util::Status child_done() override;
  util::Status end() override;

  // For readers that consume the first elements themselves (the credentials'
  // tag) and hand the rest of an array to this one.
  void start_array() { begin_as(Container::Array); }

 private:
  void begin_as(Container kind);
  std::string_view name_;
  std::vector<Field> fields_;
  std::vector<bool> seen_;
  Container form_ = Container::Object;
  ValueReader* current_ = nullptr;
  std::size_t count_ = 0;  // array form: elements seen
};

}  // namespace wire
