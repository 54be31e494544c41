// UTF-8 validation by the rules of RFC 3629 (no surrogates, no overlong forms,
// nothing above U+10FFFF), reporting the first bad sequence the way the
// host's error texts describe it.
#include "wire/utf8.h"

#include <cstdint>
#include <optional>

namespace wire {
namespace {

struct Utf8Fault {
  std::size_t index;                // where the bad sequence starts
  std::optional<std::size_t> len;   // its length, none when cut off by the end
};

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The first fault at or after `from`, or none.
std::optional<Utf8Fault> find_fault(std::string_view s, std::size_t from) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = from;
  while (i < n) {
    const std::uint8_t first = p[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    else return Utf8Fault{i, 1};

    // The second byte has a narrower range for some lead bytes.
    if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
    const std::uint8_t second = p[i + 1];
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
    if (second < lo || second > hi) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      if (!is_continuation(p[i + k])) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

util::Status check_utf8(std::string_view bytes) {
  auto fault = find_fault(bytes, 0);
  if (!fault) return {};
  if (fault->len) {
    return util::err("invalid utf-8 sequence of " + std::to_string(*fault->len) +
                     " bytes from index " + std::to_string(fault->index));
  }
  return util::err("incomplete utf-8 byte sequence from index " + std::to_string(fault->index));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (true) {
    auto fault = find_fault(bytes, at);
    if (!fault) {
      out.append(bytes.substr(at));
      return out;
    }
    out.append(bytes.substr(at, fault->index - at));
    out.append("\xEF\xBF\xBD");
    if (!fault->len) return out;  // the rest is one cut-off sequence
    at = fault->index + *fault->len;
  }
}

}  // namespace wire
