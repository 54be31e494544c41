#include "sync/flat_row.h"

#include <charconv>
#include <cstdint>

#include "wire/utf8.h"

namespace devsync {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // A string without escapes or control characters, its quotes taken.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = pos_;
    for (; !at_end(); ++pos_) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') return text_.substr(start, pos_++ - start);
      if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  // Whether the last number read had neither fraction nor exponent.
  bool last_was_integral() const { return last_integral_; }
  // A number by the JSON grammar: an integer without fraction or exponent
  // that fits 64 signed bits is an integer, every other number a double.
  std::optional<db::ValueView> number() {
    const std::size_t start = pos_;
    take('-');
    if (take('0')) {
    } else if (digits() == 0) {
      return std::nullopt;
    }
    bool integral = true;
    if (take('.')) {
      integral = false;
      if (digits() == 0) return std::nullopt;
    }
    if (take('e') || take('E')) {
      integral = false;
      if (!take('+')) take('-');
      if (digits() == 0) return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    last_integral_ = integral;
    if (integral) {
      std::int64_t i = 0;
      if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) {
        return db::ValueView::of_integer(i);
      }
    }
    double d = 0;
    if (auto [p, ec] = std::from_chars(first, last, d); ec == std::errc() && p == last) return db::ValueView::of_real(d);
    return std::nullopt;
  }

 private:
  std::size_t digits() {
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ - start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool last_integral_ = false;
};

std::optional<db::ValueView> value(Cursor& c) {
  switch (c.peek()) {
    case '"': {
      auto s = c.plain_string();
      if (!s) return std::nullopt;
      return db::ValueView::of_text(*s);
    }
    case 't': return c.take("true") ? std::optional(db::ValueView::of_integer(1)) : std::nullopt;
    case 'f': return c.take("false") ? std::optional(db::ValueView::of_integer(0)) : std::nullopt;
    case 'n': return c.take("null") ? std::optional(db::ValueView::null()) : std::nullopt;
    default: return c.number();
  }
}

// The members of one flat object at the cursor, each key handed to
// `member`, which reads its value there; false when the text is not one
// object whose members `member` takes, with nothing after it.
template <class Member>
bool read_object(Cursor& c, Member member) {
  c.skip_space();
  if (!c.take('{')) return false;
  c.skip_space();
  if (!c.take('}')) {
    for (;;) {
      c.skip_space();
      auto key = c.plain_string();
      if (!key) return false;
      c.skip_space();
      if (!c.take(':')) return false;
      c.skip_space();
      if (!member(*key)) return false;
      c.skip_space();
      if (c.take('}')) break;
      if (!c.take(',')) return false;
    }
  }
  c.skip_space();
  return c.at_end();
}

bool read_members(std::string_view text, std::vector<std::string_view>& keys, std::vector<db::ValueView>& values,
                  bool utf8_known) {
  // The full reader refuses text that is not UTF-8; so does this one, by
  // leaving such text to it.
  if (!utf8_known && !wire::check_utf8(text)) return false;
  Cursor c(text);
  return read_object(c, [&](std::string_view key) {
    // Ascending and each once, so the members need no sorting and no key
    // stands for a later value of itself.
    if (!keys.empty() && !(keys.back() < key)) return false;
    auto v = value(c);
    if (!v) return false;
    keys.push_back(key);
    values.push_back(*v);
    return true;
  });
}

}  // namespace

bool read_flat_row_views(std::string_view text, std::vector<std::string_view>& keys,
                         std::vector<db::ValueView>& values, bool utf8_known) {
  keys.clear();
  values.clear();
  if (read_members(text, keys, values, utf8_known)) return true;
  keys.clear();
  values.clear();
  return false;
}

std::optional<std::vector<FlatMember>> read_flat_row(std::string_view text) {
  std::vector<std::string_view> keys;
  std::vector<db::ValueView> values;
  if (!read_flat_row_views(text, keys, values)) return std::nullopt;
  std::vector<FlatMember> members;
  members.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const db::ValueView& v = values[i];
    switch (v.type) {
      case db::ValueView::Type::Null: members.emplace_back(keys[i], nullptr); break;
      case db::ValueView::Type::Integer: members.emplace_back(keys[i], v.integer); break;
      case db::ValueView::Type::Real: members.emplace_back(keys[i], v.real); break;
      default: members.emplace_back(keys[i], std::string(v.bytes)); break;
    }
  }
  return members;
}

bool read_flat_members(std::string_view text, std::vector<FlatValue>& out) {
  out.clear();
  if (!wire::check_utf8(text)) return false;
  Cursor c(text);
  const bool read = read_object(c, [&](std::string_view key) {
    FlatValue& v = out.emplace_back();
    v.key = key;
    switch (c.peek()) {
      case '"': {
        auto s = c.plain_string();
        if (!s) return false;
        v.kind = FlatValue::Kind::Text;
        v.text = *s;
        return true;
      }
      case 't': v.kind = FlatValue::Kind::Bool; v.boolean = true; return c.take("true");
      case 'f': v.kind = FlatValue::Kind::Bool; return c.take("false");
      case 'n': return c.take("null");
      default: {
        auto n = c.number();
        if (!n) return false;
        if (n->type == db::ValueView::Type::Real) {
          // An integer beyond 64 signed bits is read as an unsigned one
          // or with its digits kept by the full reader.
          if (c.last_was_integral()) return false;
          v.kind = FlatValue::Kind::Real;
          v.real = n->real;
        } else {
          v.kind = FlatValue::Kind::Integer;
          v.integer = n->integer;
        }
        return true;
      }
    }
  });
  if (!read) out.clear();
  return read;
}

std::optional<nlohmann::json> read_flat_object(std::string_view text) {
  std::vector<FlatValue> members;
  if (!read_flat_members(text, members)) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  for (const FlatValue& v : members) {
    nlohmann::json& slot = object[std::string(v.key)];
    switch (v.kind) {
      case FlatValue::Kind::Null: slot = nullptr; break;
      case FlatValue::Kind::Bool: slot = v.boolean; break;
      case FlatValue::Kind::Text: slot = std::string(v.text); break;
      case FlatValue::Kind::Real: slot = v.real; break;
      case FlatValue::Kind::Integer:
        // The full reader keeps a number without a sign as unsigned.
        if (v.integer < 0) {
          slot = v.integer;
        } else {
          slot = static_cast<std::uint64_t>(v.integer);
        }
        break;
    }
  }
  return object;
}

}  // namespace devsync
