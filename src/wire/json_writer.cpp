#include "wire/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace wire {

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_item_.empty()) {
    if (has_item_.back()) out_.push_back(',');
    has_item_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_item_.push_back(false);
}

void JsonWriter::end_object() {
  has_item_.pop_back();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_item_.push_back(false);
}

void JsonWriter::end_array() {
  has_item_.pop_back();
  out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::uint(std::uint64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::real(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  out_ += format_real(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

namespace {

bool plain_in_string(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// The escape JSON gives a character a string cannot hold as it is (a
// quote, a reverse solidus, a control character), written at `o`: two
// characters, or six for \u00XX. Answers where it ends.
char* put_escape(char* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *o++ = '\\';
  switch (c) {
    case '"': *o++ = '"'; break;
    case '\\': *o++ = '\\'; break;
    case '\b': *o++ = 'b'; break;
    case '\t': *o++ = 't'; break;
    case '\n': *o++ = 'n'; break;
    case '\f': *o++ = 'f'; break;
    case '\r': *o++ = 'r'; break;
    default:
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 0xF];
  }
  return o;
}

// The JSON string of `text`; `Nested`: as it stands inside another JSON
// string, so that its quotes and every reverse solidus of it are escaped
// once more. The escaped length is counted first, so the text is written
// into room made for it at once: a snapshot's row texts hold an escape
// every few characters, and appending each stretch between them costs more
// than the characters themselves.
template <bool Nested>
void append_string(std::string& out, std::string_view text) {
  constexpr std::size_t kQuote = Nested ? 2 : 1;
  std::size_t size = text.size() + 2 * kQuote;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain_in_string(c)) continue;
    const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    // Nested, the escape's reverse solidus is escaped, and so is its
    // second character when that is a quote or a reverse solidus.
    if constexpr (Nested) {
      size += short_form ? (c == '"' || c == '\\' ? 3 : 2) : 6;
    } else {
      size += short_form ? 1 : 5;
    }
  }
  const std::size_t at = out.size();
  out.resize(at + size);
  char* o = out.data() + at;
  if constexpr (Nested) *o++ = '\\';
  *o++ = '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain_in_string(c)) {
      *o++ = ch;
      continue;
    }
    if constexpr (Nested) {
      char escape[6];
      const char* end = put_escape(escape, c);
      for (const char* e = escape; e != end; ++e) {
        if (*e == '"' || *e == '\\') *o++ = '\\';
        *o++ = *e;
      }
    } else {
      o = put_escape(o, c);
    }
  }
  if constexpr (Nested) *o++ = '\\';
  *o = '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string<false>(out, text); }

void append_nested_json_string(std::string& out, std::string_view text) { append_string<true>(out, text); }

std::string format_real(double value) {
  assert(std::isfinite(value));
  std::string out;
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits.push_back(ch);
  }
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point within digits
  const int k = kk - length;  // value == digits * 10^k

  if (k >= 0 && kk <= 16) {
    // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e30, 1.234e33, 1e-7
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string ascii_json_text(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  out.append(text, 0, i);
  auto escape = [&out](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
  };
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    std::uint32_t code = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      escape(0xd800 + (code >> 10));
      escape(0xdc00 + (code & 0x3ff));
    } else {
      escape(code);
    }
  }
  return out;
}

}  // namespace wire
