// Argon2id through libargon2 (the reference implementation of RFC 9106).
#include "crypto/kdf.h"

#include <stdexcept>

#include <argon2.h>

#include "wire/base64.h"

namespace crypto {
namespace {

// These costs feed into the hash: changing any of them changes every derived key, and data
// encrypted under the former keys no longer opens.
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;

// A PHC salt string is unpadded standard Base64; the decoder wants the
// padding back.
util::Result<std::string> decode_phc_salt(std::string_view salt_phc) {
  // The 26-byte salt encodes to 35 characters and gets one '='. A remainder of 1 fits no Base64
  // text, so such input goes to the decoder unpadded.
  std::string padded(salt_phc);
  while (padded.size() % 4 != 0 && padded.size() % 4 != 1) padded += '=';
  auto salt = wire::base64_decode(padded);
  if (!salt) return util::err("Failed to create salt: " + salt.error());
  return salt;
}

}  // namespace

util::Result<Key> argon2id_derive(std::string_view password, std::string_view salt_phc) {
  PEMBRIX_TRY(salt, decode_phc_salt(salt_phc));

  // The output goes straight into a Key, which wipes itself; libargon2 wipes
  // its working memory before returning.
  Key key;
  // Zero-initialising leaves the secret, associated data and allocator callbacks null, so
  // libargon2 uses its own allocation.
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = Key::size();
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt->data());
  ctx.saltlen = static_cast<std::uint32_t>(salt->size());
  ctx.t_cost = kPasses;
  ctx.m_cost = kMemoryKiB;
  ctx.lanes = kLanes;
  ctx.threads = kLanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // Compares the full size, because `pwdlen` above is cut to 32 bits: a password of 2^32 + 5 bytes
  // would otherwise be hashed as 5 bytes.
  if (password.size() > ARGON2_MAX_PWD_LENGTH) {
    return util::err(std::string("Failed to hash password: ") +
                     argon2_error_message(ARGON2_PWD_TOO_LONG));
  }
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    return util::err(std::string("Failed to hash password: ") + argon2_error_message(rc));
  }
  return key;
}

util::Result<Key> derive_encryption_key(std::string_view password) {
  return argon2id_derive(password, wire::base64_encode_unpadded(kEncryptionKeySalt));
}

util::Result<std::array<std::uint8_t, 32>> hash_vault_password(std::string_view password) {
  PEMBRIX_TRY(raw, argon2id_derive(password, wire::base64_encode_unpadded(kVaultPasswordSalt)));
  // 32 bytes give 43 characters, of which the loop keeps 32, so the key carries the first 24 bytes
  // of the hash.
  std::string text = wire::base64_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(raw->data()), Key::size()));
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(text[i]);
  wipe(text);
  // The result takes its own copy, which lets the local array be wiped before returning.
  util::Result<std::array<std::uint8_t, 32>> result(key);
  wipe(key.data(), key.size());
  return result;
}

std::function<std::array<std::uint8_t, 32>(std::string_view)> vault_password_hasher() {
  return [](std::string_view password) {
    auto key = hash_vault_password(password);
    if (!key) throw std::runtime_error(key.error());
    // Copied out first, because the wipe below clears the array inside the result.
    std::array<std::uint8_t, 32> out = *key;
    wipe(key->data(), key->size());
    return out;
  };
}

}  // namespace crypto
