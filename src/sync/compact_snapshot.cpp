#include "sync/compact_snapshot.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "wire/utf8.h"

namespace devsync {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool at_end_after_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
    return pos_ == text_.size();
  }

  // Digits only, no leading zero, within `max`.
  bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
    const char* first = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* last = first;
    while (last != end && *last >= '0' && *last <= '9') ++last;
    if (last == first || (*first == '0' && last - first > 1)) return false;
    if (last != end && (*last == '.' || *last == 'e' || *last == 'E')) return false;
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || p != last || out > max) return false;
    pos_ += static_cast<std::size_t>(last - first);
    return true;
  }

  // A string with its escapes resolved, as the full reader resolves them.
  // The resolved text is never longer than its escaped form, so it is
  // written into room made for that at once instead of grown piece by piece.
  bool string(std::string& out) {
    if (!take("\"")) return false;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    out.resize(std::min(end, text_.size()) - pos_);
    char* o = out.data();
    const char* const first = o;
    const bool ok = resolve(o);
    out.resize(static_cast<std::size_t>(o - first));
    return ok;
  }

 private:
  // Writes the string's content from pos_ (after its opening quote) to `o`,
  // up to and past its closing quote.
  bool resolve(char*& o) {
    for (;;) {
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        *o++ = static_cast<char>(c);
        ++pos_;
      }
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x20) return false;
      if (text_[pos_++] == '"') return true;
      if (pos_ >= text_.size()) return false;
      switch (text_[pos_++]) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(o, cp);
          break;
        }
        default: return false;
      }
    }
  }
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    auto [p, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, out, 16);
    if (ec != std::errc() || p != text_.data() + pos_ + 4) return false;
    pos_ += 4;
    return true;
  }
  // At most 4 bytes, never more than the 6 or 12 characters of the escape.
  static void put_utf8(char*& o, std::uint32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool string_list(Cursor& c, std::vector<std::string>& out) {
  if (!c.take("[")) return false;
  if (c.take("]")) return true;
  for (;;) {
    out.emplace_back();
    if (!c.string(out.back())) return false;
    if (c.take("]")) return true;
    if (!c.take(",")) return false;
  }
}

}  // namespace

std::optional<SnapshotData> read_compact_snapshot(std::string_view text) {
  if (!wire::check_utf8(text)) return std::nullopt;
  Cursor c(text);
  SnapshotData s;
  std::uint64_t version = 0, logical = 0;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  if (!c.take("{\"version\":") || !c.unsigned_number(version, kU32)) return std::nullopt;
  s.version = static_cast<std::uint32_t>(version);
  if (!c.take(",\"exported_at\":") || !c.string(s.exported_at)) return std::nullopt;
  if (!c.take(",\"device_id\":") || !c.string(s.device_id)) return std::nullopt;
  if (!c.take(",\"hlc_cursor\":{\"wall_time\":") || !c.unsigned_number(s.hlc_cursor.wall_time, kU64)) {
    return std::nullopt;
  }
  if (!c.take(",\"logical\":") || !c.unsigned_number(logical, kU32)) return std::nullopt;
  s.hlc_cursor.logical = static_cast<std::uint32_t>(logical);
  if (!c.take(",\"node_id\":") || !c.string(s.hlc_cursor.node_id) || !c.take("},\"data\":{")) return std::nullopt;
  std::pair<std::string_view, std::vector<std::string>*> tables[] = {
      {"\"users\":", &s.data.users},
      {",\"customers\":", &s.data.customers},
      {",\"appointments\":", &s.data.appointments},
      {",\"invoices\":", &s.data.invoices},
      {",\"invoice_items\":", &s.data.invoice_items},
      {",\"quotes\":", &s.data.quotes},
      {",\"quote_items\":", &s.data.quote_items},
      {",\"products\":", &s.data.products},
      {",\"company_info\":", &s.data.company_info},
  };
  for (auto& [key, list] : tables) {
    if (!c.take(key) || !string_list(c, *list)) return std::nullopt;
  }
  if (!c.take("}}") || !c.at_end_after_space()) return std::nullopt;
  return s;
}

}  // namespace devsync
