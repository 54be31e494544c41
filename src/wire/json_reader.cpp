/*
 * Feeds JSON, given as text or as an already parsed ordered_json, to ValueReaders as a stream of
 * events. read_text and read_value both push through a Driver, which keeps the stack of open
 * containers, asks the innermost reader for a child before a nested value and tells it when that
 * value is complete. The readers check kind and range, store into their targets and refuse with
 * the error texts built at the top. The first error ends the read, and targets filled before it
 * keep what they were given.
 */
#include "wire/json_reader.h"

#include <algorithm>
#include <cmath>

#include "wire/json_writer.h"

namespace wire {

// ---- Error texts ----

std::string describe(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Int:
      // "-0" arrives as a signed zero; say what was written.
      return value.integer == 0 ? "integer `-0`" : "integer `" + std::to_string(value.integer) + "`";
    case Scalar::Kind::Uint: return "integer `" + std::to_string(value.uinteger) + "`";
    case Scalar::Kind::Float:
      return "floating point `" + (std::isfinite(value.real) ? format_real(value.real) : std::string("inf")) + "`";
    case Scalar::Kind::String: {
      std::string out = "string ";
      append_json_string(out, value.text);
      return out;
    }
  }
  return "value";
}

std::string describe(Container kind) { return kind == Container::Object ? "map" : "sequence"; }

// For a value of the wrong kind, while invalid_value is for a fitting kind with unacceptable
// content. With a maximum of 255, UnsignedReader answers `true` with an invalid type, but 300 and
// -1 with an invalid value.
util::Error invalid_type(std::string_view found, std::string_view expected) {
  std::string t = "invalid type: ";
  t.append(found).append(", expected ").append(expected);
  return util::err(std::move(t));
}

util::Error invalid_value(std::string_view found, std::string_view expected) {
  std::string t = "invalid value: ";
  t.append(found).append(", expected ").append(expected);
  return util::err(std::move(t));
}

util::Error invalid_length(std::size_t length, std::string_view expected) {
  std::string t = "invalid length " + std::to_string(length) + ", expected ";
  t.append(expected);
  return util::err(std::move(t));
}

util::Error missing_field(std::string_view name) {
  std::string t = "missing field `";
  t.append(name).append("`");
  return util::err(std::move(t));
}

util::Error duplicate_field(std::string_view name) {
  std::string t = "duplicate field `";
  t.append(name).append("`");
  return util::err(std::move(t));
}

// The wording depends on how many texts are accepted: two give "expected `a` or `b`", three give
// "expected one of `a`, `b`, `c`".
util::Error unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
  std::string t = "unknown variant `";
  t.append(text).append("`, ");
  if (accepted.empty()) {
    t += "there are no variants";
  } else if (accepted.size() == 1) {
    t.append("expected `").append(accepted[0]).append("`");
  } else if (accepted.size() == 2) {
    t.append("expected `").append(accepted[0]).append("` or `").append(accepted[1]).append("`");
  } else {
    t += "expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) t += ", ";
      t.append("`").append(accepted[i]).append("`");
    }
  }
  return util::err(std::move(t));
}

std::string with_elements(std::string_view what, std::size_t count) {
  std::string t(what);
  t += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return t;
}

// ---- ValueReader defaults: a reader that never opens a container is never
// asked about its contents. ----

util::Status ValueReader::key(std::string&) { return util::err("unexpected member"); }
util::Result<ValueReader*> ValueReader::child() { return util::err("unexpected value"); }
util::Status ValueReader::child_done() { return {}; }
util::Status ValueReader::end() { return {}; }

// ---- The driver: routes events to the reader of each open container ----

namespace {

// For a value inside a container the order is child, then scalar or begin (with its contents and
// end), then child_done on the parent. The root reader gets no child or child_done call. A false
// return tells the event source to stop.
class Driver {
 public:
  explicit Driver(ValueReader& root) : root_(root) {}

  bool scalar(Scalar& value) {
    ValueReader* r = next_reader();
    if (r == nullptr) return false;
    if (!keep(r->scalar(value))) return false;
    return finish_value();
  }

  bool begin(Container kind) {
    ValueReader* r = next_reader();
    if (r == nullptr) return false;
    if (!keep(r->begin(kind))) return false;
    // Pushed only after the reader has accepted the container, so a refused one never becomes the
    // innermost.
    open_.push_back({r, kind});
    return true;
  }

  bool key(std::string& name) { return keep(open_.back().reader->key(name)); }

  bool end() {
    ValueReader* r = open_.back().reader;
    // Popped before finish_value, so that child_done reaches the parent and not the reader that
    // has just closed. An empty stack at that point means the root itself is complete.
    open_.pop_back();
    if (!keep(r->end())) return false;
    return finish_value();
  }

  bool root_done() const { return root_done_; }
  const std::optional<util::Error>& error() const { return error_; }
  void fail(util::Error e) {
    // The first error wins; a later one would only be a consequence of it.
    if (!error_) error_ = std::move(e);
  }
  bool in_container() const { return !open_.empty(); }
  Container innermost() const { return open_.back().kind; }

 private:
  struct Open {
    // Not owned: the reader must stay alive until its container closes.
    ValueReader* reader;
    Container kind;
  };

  // Answers null after recording the error when the innermost reader refuses a child.
  ValueReader* next_reader() {
    if (open_.empty()) return &root_;
    auto r = open_.back().reader->child();
    if (!r) {
      fail(std::move(r).take_error());
      return nullptr;
    }
    return *r;
  }

  bool finish_value() {
    if (open_.empty()) {
      root_done_ = true;
      return true;
    }
    return keep(open_.back().reader->child_done());
  }

  bool keep(util::Status s) {
    if (s) return true;
    fail(std::move(s).take_error());
    return false;
  }

  ValueReader& root_;
  std::vector<Open> open_;
  bool root_done_ = false;
  std::optional<util::Error> error_;
};

std::string at_position(std::string_view text, std::size_t consumed) {
  // The parser counts the end of input as one more character read, so the position can lie one
  // past the text.
  consumed = std::min(consumed, text.size());
  const std::string_view seen = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
  const std::size_t last_nl = seen.rfind('\n');
  const std::size_t column = last_nl == std::string_view::npos ? consumed : consumed - last_nl - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// nlohmann's description of a syntax error without its prefix, its position
// and the echo of the offending token (which may be part of a secret).
std::string syntax_description(const std::string& what, const std::string& last_token) {
  std::string d = what;
  // The library's prefix ends at the first ": ", after its own position; at_position supplies the
  // position instead.
  if (auto p = d.find(": "); d.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
    d.erase(0, p + 2);
  }
  // This must match the library's wording exactly, or the token stays in the message.
  const std::string echo = "; last read: '" + last_token + "'";
  if (auto p = d.find(echo); p != std::string::npos) d.erase(p, echo.size());
  return d;
}

// Implements the callback set that nlohmann's sax_parse expects. Each callback turns its argument
// into a Scalar or container event, and returning false makes the parser stop without calling
// parse_error.
class SaxHandler {
 public:
  using json = nlohmann::json;
  SaxHandler(Driver& d, std::string_view text) : d_(d), text_(text) {}

  bool null() {
    // A default Scalar stands for null, so no kind is set.
    Scalar s;
    return d_.scalar(s);
  }
  bool boolean(bool v) {
    Scalar s;
    s.kind = Scalar::Kind::Bool;
    s.boolean = v;
    return d_.scalar(s);
  }
  bool number_integer(json::number_integer_t v) {
    Scalar s;
    s.kind = Scalar::Kind::Int;
    s.integer = v;
    return d_.scalar(s);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Scalar s;
    s.kind = Scalar::Kind::Uint;
    s.uinteger = v;
    return d_.scalar(s);
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    Scalar s;
    s.kind = Scalar::Kind::Float;
    s.real = v;
    return d_.scalar(s);
  }
  bool string(json::string_t& v) {
    Scalar s;
    s.kind = Scalar::Kind::String;
    // The parser passes its string as mutable, so the text can be moved on to the reader without a
    // copy.
    s.text = std::move(v);
    return d_.scalar(s);
  }
  bool binary(json::binary_t&) {
    d_.fail(util::err("unexpected binary value"));
    return false;
  }
  bool start_object(std::size_t) { return d_.begin(Container::Object); }
  bool key(json::string_t& k) { return d_.key(k); }
  bool end_object() { return d_.end(); }
  bool start_array(std::size_t) { return d_.begin(Container::Array); }
  bool end_array() { return d_.end(); }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    std::string what;
    // Tested first, because once the root is complete an error can only concern what follows it,
    // whatever the parser calls it.
    if (d_.root_done()) {
      what = "trailing characters";
    } else if (position > text_.size()) {
      // The token text nlohmann reports at the end of input can be a stale
      // earlier token, so an open string is told by the lexer's own text.
      if (std::string_view(ex.what()).find("missing closing quote") != std::string_view::npos) {
        what = "EOF while parsing a string";
      } else if (!d_.in_container()) {
        what = "EOF while parsing a value";
      } else {
        what = d_.innermost() == Container::Object ? "EOF while parsing an object" : "EOF while parsing a list";
      }
    } else {
      what = syntax_description(ex.what(), last_token);
    }
    d_.fail(util::err(what + at_position(text_, position)));
    return false;
  }

 private:
  Driver& d_;
  std::string_view text_;
};

}  // namespace

namespace {

// A parsed scalar as the reader would have seen it written. Objects, arrays
// and binary values are the caller's to handle; they read as null here.
template <class Json>
Scalar scalar_of(const Json& v) {
  Scalar s;
  switch (v.type()) {
    case Json::value_t::boolean:
      s.kind = Scalar::Kind::Bool;
      s.boolean = v.template get<bool>();
      break;
    case Json::value_t::number_integer:
      // The parser keeps non-negative integers unsigned, so a signed one
      // is negative; one built in code may not be.
      if (v.template get<std::int64_t>() >= 0) {
        s.kind = Scalar::Kind::Uint;
        s.uinteger = static_cast<std::uint64_t>(v.template get<std::int64_t>());
      } else {
        s.kind = Scalar::Kind::Int;
        s.integer = v.template get<std::int64_t>();
      }
      break;
    case Json::value_t::number_unsigned:
      s.kind = Scalar::Kind::Uint;
      s.uinteger = v.template get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      s.kind = Scalar::Kind::Float;
      s.real = v.template get<double>();
      break;
    case Json::value_t::string:
      s.kind = Scalar::Kind::String;
      s.text = v.template get<std::string>();
      break;
    default:
      break;
  }
  return s;
}

template <class Json>
std::string describe_parsed(const Json& v) {
  // Containers are handled before scalar_of, which would turn them into null.
  if (v.is_object()) return describe(Container::Object);
  if (v.is_array()) return describe(Container::Array);
  return describe(scalar_of(v));
}

}  // namespace

std::string describe(const nlohmann::json& value) { return describe_parsed(value); }
std::string describe(const nlohmann::ordered_json& value) { return describe_parsed(value); }

util::Status read_text(std::string_view text, ValueReader& root) {
  // nlohmann skips a byte-order mark; JSON text here never has one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return util::err("expected value at line 1 column 1");
  Driver driver(root);
  SaxHandler handler(driver, text);
  // The returned flag is not needed: the driver holds the outcome, either an error or a completed
  // root. Strict mode makes the parser report anything after the root, which parse_error words as
  // trailing characters.
  nlohmann::json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (driver.error()) return *driver.error();
  if (!driver.root_done()) return util::err("EOF while parsing a value" + at_position(text, text.size()));
  return {};
}

// Replays a parsed value as the events its text would give, except that members come sorted by
// name. {"b":[1],"a":2} yields begin object, key a, 2, key b, begin array, 1, end, end.
util::Status read_value(const nlohmann::ordered_json& value, ValueReader& root) {
  using json = nlohmann::ordered_json;
  Driver driver(root);
  // An explicit stack: a deeply nested argument must not exhaust the thread's.
  // An object's frame holds its members sorted by name.
  struct Frame {
    const json* container;
    json::const_iterator it;
    std::vector<std::pair<const std::string*, const json*>> members;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;

  auto emit = [&](const json& v) -> bool {
    if (v.is_object() || v.is_array()) {
      const Container kind = v.is_object() ? Container::Object : Container::Array;
      if (!driver.begin(kind)) return false;
      Frame frame{&v, v.begin(), {}, 0};
      if (v.is_object()) {
        frame.members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) frame.members.emplace_back(&it.key(), &it.value());
        // ordered_json keeps insertion order; sorting makes the order of reads, and so the first
        // error, independent of it.
        std::sort(frame.members.begin(), frame.members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      stack.push_back(std::move(frame));
      return true;
    }
    if (v.is_binary()) {
      driver.fail(util::err("unexpected binary value"));
      return false;
    }
    Scalar s = scalar_of(v);
    return driver.scalar(s);
  };

  // A scalar root leaves the stack empty and skips the loop. Dereferencing the error relies on a
  // false return having recorded one.
  if (!emit(value)) return *driver.error();
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool object = f.container->is_object();
    if (object ? f.next == f.members.size() : f.it == f.container->end()) {
      stack.pop_back();
      if (!driver.end()) return *driver.error();
      continue;
    }
    const json* child = nullptr;
    if (object) {
      // A copy, since key takes a mutable string while the value being walked is const.
      std::string k = *f.members[f.next].first;
      child = f.members[f.next].second;
      // Advanced before the child is emitted, so that the frame already points past it when it is
      // on top again.
      ++f.next;
      if (!driver.key(k)) return *driver.error();
    } else {
      child = &*f.it;
      ++f.it;
    }
    // `f` may be invalid from here: emit may push.
    if (!emit(*child)) return *driver.error();
  }
  return {};
}

// ---- Value readers ----

SkipReader& SkipReader::instance() {
  // Built on the first call and shared by every StructReader that skips an unknown member or a
  // surplus element.
  static SkipReader skip;
  return skip;
}

util::Status StringReader::scalar(Scalar& value) {
  if (value.kind != Scalar::Kind::String) return invalid_type(describe(value), "a string");
  out_ = std::move(value.text);
  return {};
}

util::Status StringReader::begin(Container kind) { return invalid_type(describe(kind), "a string"); }

util::Status OptionalStringReader::scalar(Scalar& value) {
  if (value.kind == Scalar::Kind::Null) {
    // An explicit null clears the target. A member that is absent never reaches this reader, so
    // the target then keeps its earlier content.
    out_.reset();
    return {};
  }
  if (value.kind != Scalar::Kind::String) return invalid_type(describe(value), "a string");
  out_ = std::move(value.text);
  return {};
}

util::Status OptionalStringReader::begin(Container kind) { return invalid_type(describe(kind), "a string"); }

util::Status BoolReader::scalar(Scalar& value) {
  // Nothing is converted: 1 is refused with "invalid type: integer `1`, expected a boolean".
  if (value.kind != Scalar::Kind::Bool) return invalid_type(describe(value), "a boolean");
  out_ = value.boolean;
  return {};
}

util::Status BoolReader::begin(Container kind) { return invalid_type(describe(kind), "a boolean"); }

util::Status UnsignedReader::scalar(Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Uint:
      if (value.uinteger > max_) return invalid_value(describe(value), name_);
      if (out64_ != nullptr) *out64_ = value.uinteger;
      // Loses nothing only while max_ fits in 32 bits, so a reader with a 32-bit target needs such
      // a maximum.
      if (out32_ != nullptr) *out32_ = static_cast<std::uint32_t>(value.uinteger);
      return {};
    case Scalar::Kind::Int:
      // A signed integer here is negative or a written "-0"; both are the right kind but out of
      // range.
      return invalid_value(describe(value), name_);
    default:
      return invalid_type(describe(value), name_);
  }
}

util::Status UnsignedReader::begin(Container kind) { return invalid_type(describe(kind), name_); }

util::Status StringListReader::scalar(Scalar& value) { return invalid_type(describe(value), "a sequence"); }

util::Status StringListReader::begin(Container kind) {
  if (kind != Container::Array) return invalid_type(describe(kind), "a sequence");
  // The list is replaced, not extended, so an empty array leaves it empty.
  out_.clear();
  return {};
}

util::Status StringListReader::child_done() {
  out_.push_back(std::move(current_));
  // A moved-from string has unspecified content, so it is emptied before the next element.
  current_.clear();
  return {};
}

namespace {

// The value of a unit variant in the one-member object form: null only.
class UnitReader final : public ValueReader {
 public:
  util::Status scalar(Scalar& value) override {
    if (value.kind != Scalar::Kind::Null) return invalid_type(describe(value), "unit");
    return {};
  }
  util::Status begin(Container kind) override { return invalid_type(describe(kind), "unit"); }
};

}  // namespace

// Matches exactly, including case, and passes the index of the first match to set_. In the object
// form this happens at the key, before the member's value is checked, so the target counts only if
// the whole read succeeds.
util::Status EnumReader::pick(const std::string& text) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i] == text) {
      set_(i);
      return {};
    }
  }
  return unknown_variant(text, texts_);
}

util::Status EnumReader::scalar(Scalar& value) {
  if (value.kind != Scalar::Kind::String) return invalid_type(describe(value), name_);
  return pick(value.text);
}

// Besides a plain string, a variant may be written as an object with exactly one member whose
// value is null, such as {"a":null}. key refuses a second member and end refuses an empty object.
util::Status EnumReader::begin(Container kind) {
  if (kind != Container::Object) return invalid_type(describe(kind), name_);
  has_key_ = false;
  return {};
}

util::Status EnumReader::key(std::string& name) {
  if (has_key_) return invalid_value("map", "map with a single key");
  has_key_ = true;
  return pick(name);
}

util::Result<ValueReader*> EnumReader::child() {
  // It holds no state, so one instance can serve all EnumReaders.
  static UnitReader unit;
  return static_cast<ValueReader*>(&unit);
}

util::Status EnumReader::end() {
  if (!has_key_) return invalid_value("map", "map with a single key");
  return {};
}

// seen_ runs parallel to fields_ and takes its size from the member, because the parameter has
// been moved from.
StructReader::StructReader(std::string_view name, std::vector<Field> fields)
    : name_(name), fields_(std::move(fields)), seen_(fields_.size(), false) {}

util::Status StructReader::scalar(Scalar& value) { return invalid_type(describe(value), name_); }

// Resets all progress, so one reader can take several structures in turn, as with the elements of
// a list.
void StructReader::begin_as(Container kind) {
  form_ = kind;
  count_ = 0;
  current_ = nullptr;
  std::fill(seen_.begin(), seen_.end(), false);
}

util::Status StructReader::begin(Container kind) {
  begin_as(kind);
  return {};
}

// Picks the reader that the following child call hands out, so it must run before each member's
// value. Only declared names are checked for duplicates; an unknown name may repeat, and its
// values are skipped.
util::Status StructReader::key(std::string& name) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) {
      if (seen_[i]) return duplicate_field(fields_[i].name);
      seen_[i] = true;
      current_ = fields_[i].reader.get();
      return {};
    }
  }
  current_ = &SkipReader::instance();
  return {};
}

util::Result<ValueReader*> StructReader::child() {
  if (form_ == Container::Object) return current_;
  // Surplus elements are read (they must be well-formed) and counted; the
  // length error comes when the array closes.
  if (count_ >= fields_.size()) return static_cast<ValueReader*>(&SkipReader::instance());
  // In the array form the position selects the field, so the order of fields_ is part of the
  // accepted format.
  return fields_[count_].reader.get();
}

util::Status StructReader::child_done() {
  if (form_ == Container::Array) ++count_;
  return {};
}

util::Status StructReader::end() {
  if (form_ == Container::Array) {
    // The array form needs every field, even those not marked required. With 2 fields, 3 elements
    // give "invalid length 3, expected ... with 2 elements".
    if (count_ != fields_.size()) return invalid_length(count_, with_elements(name_, fields_.size()));
    return {};
  }
  // Only the first missing required field is reported, in the order of fields_. An absent optional
  // field is no error, and its reader is never called.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen_[i] && fields_[i].required) return missing_field(fields_[i].name);
  }
  return {};
}

}  // namespace wire
