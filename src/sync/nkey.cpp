/*
 * Converts between raw Ed25519 seed bytes and the Base32 text form of nkeys, and derives the
 * public text form from a seed. Both directions share one layout: prefix, 32 key bytes, then a CRC
 * over everything before it. Reading a seed undoes the Base32, checks length, CRC and marker, and
 * only then derives the key; writing appends the CRC last.
 */
#include "sync/nkey.h"

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/digest.h"
#include "crypto/secure_memory.h"

namespace devsync {
namespace {

// The nkeys encoding: a seed's first byte carries the seed marker (18 << 3)
// in its top five bits and the key kind's prefix split over the next bits.
constexpr std::uint8_t kSeedPrefix = 18 << 3;
constexpr std::uint8_t kUserPrefix = 20 << 3;
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Bitwise CRC, high bit first, starting from zero. Reading and writing must both use it, or seeds
// written here would be refused.
std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

// Appends to out, which may hold a partial result when a foreign character, lower case included,
// returns false. Older bits shift out of the buffer harmlessly, as fewer than 8 are pending
// between characters.
bool base32_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = nullptr;
    for (const char* q = kBase32; *q; ++q) {
      if (*q == c) p = q;
    }
    if (p == nullptr) return false;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(p - kBase32);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return true;
}

std::string base32_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32[(buffer >> bits) & 31]);
    }
  }
  // Left-over bits are padded with zeros on the right: a 36-byte seed gives 57 full characters and
  // a 58th from its last 3 bits.
  if (bits > 0) out.push_back(kBase32[(buffer << (5 - bits)) & 31]);
  return out;
}

void wipe(std::vector<std::uint8_t>& v) {
  // Overwriting comes before clear(), which sets the size to zero.
  crypto::wipe(v.data(), v.size());
  v.clear();
}

}  // namespace

util::Result<std::string> nkey_public_key(std::string_view seed) {
  const auto invalid = util::err("Invalid nkey seed");
  std::vector<std::uint8_t> raw;
  if (!base32_decode(seed, raw) || raw.size() != 2 + 32 + 2) {
    wipe(raw);
    return invalid;
  }
  const std::uint16_t crc = static_cast<std::uint16_t>(raw[34] | (raw[35] << 8));
  const std::uint8_t marker = raw[0] & 0xF8;
  // Rejoins the split kind: first bytes 0x95 0x00 give 5 << 5 | 0 = 160, which encodes as a
  // leading "U".
  const auto kind = static_cast<std::uint8_t>(((raw[0] & 0x07) << 5) | ((raw[1] & 0xF8) >> 3));
  if (crc != crc16_xmodem(raw.data(), 34) || marker != kSeedPrefix) {
    wipe(raw);
    return invalid;
  }
  // The span points into raw, so the key must be derived before the wipe.
  const auto pub = crypto::ed25519_public_key(std::span<const std::uint8_t, 32>(raw.data() + 2, 32));
  wipe(raw);
  if (!pub) return invalid;

  std::vector<std::uint8_t> encoded;
  encoded.push_back(kind);
  encoded.insert(encoded.end(), pub->begin(), pub->end());
  const std::uint16_t pub_crc = crc16_xmodem(encoded.data(), encoded.size());
  encoded.push_back(static_cast<std::uint8_t>(pub_crc & 0xFF));
  encoded.push_back(static_cast<std::uint8_t>(pub_crc >> 8));
  return base32_encode(encoded);
}

std::string encode_user_seed(std::span<const std::uint8_t, 32> raw) {
  // For a user seed this gives 144 | 5 = 0x95 and then 0x00, whose first ten bits encode as "SU".
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(kSeedPrefix | (kUserPrefix >> 5)),
                                  static_cast<std::uint8_t>((kUserPrefix & 31) << 3)};
  bytes.insert(bytes.end(), raw.begin(), raw.end());
  const std::uint16_t crc = crc16_xmodem(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  std::string out = base32_encode(bytes);
  wipe(bytes);
  return out;
}

}  // namespace devsync
