// The content of a JSON string as the fast readings of received texts take
// it (a snapshot's, a sync message's), checked and read in one pass: its
// escapes resolved as the full reader resolves them, the runs between them
// copied at once, no control character, and UTF-8 throughout as
// wire::check_utf8 has it (only strings can hold bytes beyond ASCII). What
// it refuses is left to the full reader.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace devsync::json_string {

// At most 4 bytes, never more than the 6 or 12 characters of the escape.
inline void put_utf8(char*& o, std::uint32_t cp) {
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

// The bytes that end a run copied at once.
inline constexpr std::array<std::uint8_t, 256> kSpecial = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return t;
}();

// Whether one of eight bytes is special: below 0x20, above 0x7F, a quote
// or a reverse solidus (a zero byte test on each, which flags no byte
// wrongly before the first one it flags rightly).
inline bool has_special(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto zero_in = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return ((w | ((w - 0x20 * kOnes) & ~w)) & kHigh) != 0 || zero_in(w ^ (0x22 * kOnes)) != 0 ||
         zero_in(w ^ (0x5C * kOnes)) != 0;
}

inline bool hex4_at(const char* p, const char* q, std::uint32_t& out) {
  if (q - p < 4) return false;
  auto [end, ec] = std::from_chars(p, p + 4, out, 16);
  return ec == std::errc() && end == p + 4;
}

enum class Content { Read, Refused, Cut };

// Reads the content of a string in [p, limit), p just after its opening
// quote: Read with `used` up to and past the closing quote and `written`
// bytes resolved into `o` (room for as many bytes as it reads) when
// Resolve; Refused when the full reader refuses the string too; Cut when
// `limit` comes first (more of the text may still decide).
template <bool Resolve>
Content read_content(const char* p, const char* limit, char* o, std::size_t& used, std::size_t& written) {
  char* const first = o;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto* const end = reinterpret_cast<const unsigned char*>(limit);
  for (;;) {
    const unsigned char* run = u;
    for (std::uint64_t w; end - u >= 8 && (std::memcpy(&w, u, 8), !has_special(w));) u += 8;
    while (u < end && !kSpecial[*u]) ++u;
    if constexpr (Resolve) {
      std::memcpy(o, run, static_cast<std::size_t>(u - run));
      o += u - run;
    }
    if (u == end) return Content::Cut;
    const unsigned char c = *u;
    if (c == '"') break;
    if (c < 0x20) return Content::Refused;
    if (c >= 0x80) {
      // As check_utf8: the lead byte's width, the second byte's range, then
      // continuation bytes.
      std::size_t width = 0;
      if (c >= 0xC2 && c <= 0xDF) width = 2;
      else if (c >= 0xE0 && c <= 0xEF) width = 3;
      else if (c >= 0xF0 && c <= 0xF4) width = 4;
      else return Content::Refused;
      if (static_cast<std::size_t>(end - u) < width) return Content::Cut;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      if (u[1] < lo || u[1] > hi) return Content::Refused;
      for (std::size_t k = 2; k < width; ++k) {
        if ((u[k] & 0xC0) != 0x80) return Content::Refused;
      }
      if constexpr (Resolve) {
        std::memcpy(o, u, width);
        o += width;
      }
      u += width;
      continue;
    }
    // A reverse solidus; an escape cut by the limit is decided by more text.
    if (end - u < 2) return Content::Cut;
    char resolved = 0;
    switch (u[1]) {
      case '"': resolved = '"'; break;
      case '\\': resolved = '\\'; break;
      case '/': resolved = '/'; break;
      case 'b': resolved = '\b'; break;
      case 'f': resolved = '\f'; break;
      case 'n': resolved = '\n'; break;
      case 'r': resolved = '\r'; break;
      case 't': resolved = '\t'; break;
      case 'u': {
        if (end - u < 12) return Content::Cut;  // room for a surrogate pair
        std::uint32_t cp = 0;
        if (!hex4_at(reinterpret_cast<const char*>(u) + 2, limit, cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
          return Content::Refused;
        }
        u += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (u[0] != '\\' || u[1] != 'u') return Content::Refused;
          if (!hex4_at(reinterpret_cast<const char*>(u) + 2, limit, low) || low < 0xDC00 || low > 0xDFFF) {
            return Content::Refused;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          u += 6;
        }
        if constexpr (Resolve) put_utf8(o, cp);
        continue;
      }
      default: return Content::Refused;
    }
    if constexpr (Resolve) *o++ = resolved;
    u += 2;
  }
  used = static_cast<std::size_t>(reinterpret_cast<const char*>(u) + 1 - p);
  written = static_cast<std::size_t>(o - first);
  return Content::Read;
}

}  // namespace devsync::json_string
