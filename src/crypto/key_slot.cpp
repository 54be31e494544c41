// ENCRYPTION_KEY: one mutex over an optional key in guarded memory. The mutex
// guards `g_slot` and is held only to copy, store or wipe; everything else
// (Argon2id, Base64, AES-GCM) happens outside it on private copies.
#include "crypto/key_slot.h"

#include <mutex>
#include <optional>

#include "wire/base64.h"
#include "crypto/kdf.h"

namespace crypto {
namespace {

std::mutex g_slot_mutex;
std::optional<GuardedBuffer> g_slot;  // guarded by g_slot_mutex

}  // namespace

util::Result<Key> current_key() {
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot) return util::err("Vault is locked");
  return g_slot->to_key();
}

util::Status store_key(const Key& key) {
  PEMBRIX_TRY(buffer, GuardedBuffer::create(key.data(), Key::size()));
  std::lock_guard lock(g_slot_mutex);
  g_slot.reset();  // the previous key is zeroed before the new one goes in
  g_slot.emplace(std::move(*buffer));
  return {};
}

bool is_vault_unlocked() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot.has_value();
}

void lock_vault() {
  std::lock_guard lock(g_slot_mutex);
  g_slot.reset();
}

util::Status derive_and_set_encryption_key(std::string_view password) {
  PEMBRIX_TRY(key, derive_encryption_key(password));
  return store_key(*key);
}

util::Status set_encryption_key(std::string_view key_base64) {
  PEMBRIX_TRY(bytes, wire::base64_decode(key_base64));
  if (bytes->size() != Key::size()) {
    wipe(*bytes);
    return util::err("Invalid encryption key length");
  }
  Key key(reinterpret_cast<const std::uint8_t*>(bytes->data()));
  wipe(*bytes);
  return store_key(key);
}

std::string generate_encryption_key() {
  Key key;
  random_bytes(key.data(), Key::size());
  return wire::base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), Key::size()));
}

}  // namespace crypto
