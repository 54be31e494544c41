// Compact JSON writing for records that peers read: no white space, the
// members in the order the caller writes them, strings escaped exactly as
// peers expect ( \" \\ \b \t \n \f \r, other controls as \u00xx in lower
// case, everything else, the solidus and non-ASCII included, unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 128) { out_.reserve(reserve); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void uint(std::uint64_t value);
  void integer(std::int64_t value);
  // A finite double as its shortest exact decimal, always with a fraction or
  // an exponent; a value that is not finite is written as null.
  void real(double value);
  void boolean(bool value);
  void null();

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  // One entry per open container: whether a value has been written in it.
  std::vector<bool> has_item_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string (quotes included) to `out`.
void append_json_string(std::string& out, std::string_view text);
// Appends what append_json_string appends, as it stands inside another JSON
// string: escaped once more (\" for its quotes), without that string's own
// quotes.
void append_nested_json_string(std::string& out, std::string_view text);

// The same JSON text (valid UTF-8) with every character above U+007F written
// as a \u escape (a surrogate pair above U+FFFF): it then holds ASCII only.
// Outside strings JSON is ASCII already, so only string contents change, and
// a reader parses the same values. A text that is ASCII already comes back
// as it is.
std::string ascii_json_text(std::string text);

// The shortest decimal text that reads back as the same double, laid out
// the way peers write reals: digits with ".0" up to 16 integer digits, a
// leading "0.000" for small magnitudes down to 1e-5, otherwise an exponent
// without padding ("1e-7", "1.5e300", "1e16"). Finite values only.
std::string format_real(double value);

}  // namespace wire
