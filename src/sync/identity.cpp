/*
 * Makes the text ids of device sync from random bytes and a SHA-256 digest. Device id and group id
 * are both 8 bytes written by append_hex, the first random, the second computed from the sync key,
 * so equal key texts give equal group ids. The device id stays in a slot, while a new key is only
 * returned.
 */
#include "sync/identity.h"

#include <array>

#include "crypto/digest.h"
#include "wire/base64.h"

namespace devsync {

void append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

util::Result<std::string> generate_device_id(RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto s = random.fill(bytes); !s) return std::move(s).take_error();
  std::string id;
  append_hex(bytes, id);
  return id;
}

util::Result<std::string> generate_sync_key(RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto s = random.fill(bytes); !s) return std::move(s).take_error();
  // 32 bytes are ten groups of 3 with 2 left over, so 11 groups of 4 characters.
  auto key = wire::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  bytes.fill(0);
  return key;
}

std::string sync_group_id(std::string_view sync_key) {
  // SHA-256 over a memory buffer cannot fail short of memory exhaustion, in
  // which case the id is left empty and no subject of any group matches.
  const auto digest = crypto::sha256(sync_key);
  if (!digest) return {};
  std::string id;
  append_hex(std::span(digest->data(), 8), id);
  return id;
}

util::Result<std::string> get_device_id(Slot<std::optional<std::string>>& slot, RandomSource& random) {
  return slot.with([&](std::optional<std::string>& id) -> util::Result<std::string> {
    if (!id) {
      auto made = generate_device_id(random);
      // A failure leaves the slot empty, so the next call tries again.
      if (!made) return made;
      id = *made;
    }
    return *id;
  });
}

util::Result<std::string> get_device_id() { return get_device_id(DEVICE_ID, system_random()); }

}  // namespace devsync
