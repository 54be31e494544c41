// Strict standard Base64. The decoder checks in a fixed order so that each
// malformed input yields one predictable error text: a stray character in the
// body first, then the last group of up to four characters (misplaced
// padding, a lone symbol, missing padding, trailing bits).
#include "wire/base64.h"

#include <array>
#include <cstdint>

namespace wire {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

std::string encode(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = p[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

util::Error invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return util::err("Invalid symbol " + std::to_string(byte) + ", offset " +
                   std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, true); }
std::string base64_encode_unpadded(std::string_view bytes) { return encode(bytes, false); }

util::Result<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;

  // A stray last character (a line break, say) is reported as such rather
  // than as a length problem.
  if (rem == 1 && in[n - 1] != kPad && kDecode[in[n - 1]] == kInvalid) {
    return invalid_symbol(n - 1, in[n - 1]);
  }

  // Every complete group but the last: no padding allowed there.
  std::size_t body = n - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = kDecode[in[i + k]];
      if (v == kInvalid) return invalid_symbol(i + k, in[i + k]);
      acc = (acc << 6) | v;
    }
    out += static_cast<char>((acc >> 16) & 0xFF);
    out += static_cast<char>((acc >> 8) & 0xFF);
    out += static_cast<char>(acc & 0xFF);
  }

  // The last group: 1 to 4 characters.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const std::uint8_t b = in[body + k];
    if (b == kPad) {
      // Padding can only follow two or three symbols of the group.
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    const std::uint8_t v = kDecode[b];
    if (v == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[symbols++] = v;
  }
  if (n > 0 && symbols < 2) {
    return util::err("Invalid input length: " + std::to_string(body + symbols));
  }
  if ((padding + symbols) % 4 != 0) return util::err("Invalid padding");

  const std::size_t tail_bytes = symbols * 6 / 8;
  std::uint32_t acc = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                      (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((acc & unused) != 0) {
    return util::err("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                     std::to_string(body + symbols - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out += static_cast<char>(acc >> 24);
    acc <<= 8;
  }
  return out;
}

}  // namespace wire
