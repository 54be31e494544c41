// The secret vault's snapshot file format. A snapshot holds named clients,
// each a store of byte records under text keys. On disk:
//
//   magic "PBXVAULT" (8 bytes) | version 0x01 | nonce (24 bytes) |
//   XChaCha20-Poly1305 ciphertext of the body, with its 16-byte tag
//
// with the magic and version as associated data, so neither can be altered
// unnoticed. The body (little-endian u32 lengths):
//   client count, then per client: name length, name, record count, then per
//   record: key length, key, value length, value.
// Decrypted bodies and record values live only in wiping containers.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "util/result.h"

namespace crypto {

struct VaultClient {
  std::map<std::string, SecretBytes> records;
};

struct VaultContents {
  std::map<std::string, VaultClient> clients;
};

// The file bytes of `contents` sealed under the 32-byte `key`.
util::Result<std::string> seal_vault(const VaultContents& contents, const GuardedBuffer& key);

// Opens file bytes. Errors: "unsupported file format" (not a snapshot file of
// a known version); "invalid password or corrupted file" (the key does not
// open it, or it was altered or cut short).
util::Result<VaultContents> open_vault(std::string_view file, const GuardedBuffer& key);

}  // namespace crypto
