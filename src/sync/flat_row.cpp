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
  // A number by the JSON grammar: an integer without fraction or exponent
  // that fits 64 signed bits is an integer, every other number a double.
  std::optional<db::Value> number() {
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
    if (integral) {
      std::int64_t i = 0;
      if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) return db::Value(i);
    }
    double d = 0;
    if (auto [p, ec] = std::from_chars(first, last, d); ec == std::errc() && p == last) return db::Value(d);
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
};

std::optional<db::Value> value(Cursor& c) {
  switch (c.peek()) {
    case '"': {
      auto s = c.plain_string();
      if (!s) return std::nullopt;
      return db::Value(std::string(*s));
    }
    case 't': return c.take("true") ? std::optional<db::Value>(std::int64_t{1}) : std::nullopt;
    case 'f': return c.take("false") ? std::optional<db::Value>(std::int64_t{0}) : std::nullopt;
    case 'n': return c.take("null") ? std::optional<db::Value>(nullptr) : std::nullopt;
    default: return c.number();
  }
}

}  // namespace

std::optional<std::vector<FlatMember>> read_flat_row(std::string_view text) {
  // The full reader refuses text that is not UTF-8; so does this one, by
  // leaving such text to it.
  if (!wire::check_utf8(text)) return std::nullopt;
  Cursor c(text);
  std::vector<FlatMember> members;
  c.skip_space();
  if (!c.take('{')) return std::nullopt;
  c.skip_space();
  if (!c.take('}')) {
    for (;;) {
      c.skip_space();
      auto key = c.plain_string();
      if (!key) return std::nullopt;
      // Ascending and each once, so the members need no sorting and no key
      // stands for a later value of itself.
      if (!members.empty() && !(members.back().first < *key)) return std::nullopt;
      c.skip_space();
      if (!c.take(':')) return std::nullopt;
      c.skip_space();
      auto v = value(c);
      if (!v) return std::nullopt;
      members.emplace_back(*key, std::move(*v));
      c.skip_space();
      if (c.take('}')) break;
      if (!c.take(',')) return std::nullopt;
    }
  }
  c.skip_space();
  if (!c.at_end()) return std::nullopt;
  return members;
}

}  // namespace devsync
