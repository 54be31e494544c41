// Argon2id key derivation (RFC 9106) with the program's fixed parameters:
// version 0x13, 19456 KiB, 2 passes, 1 lane, 32-byte output, no secret and no
// associated data. Two fixed salts: one for the data-encryption key, one for
// the secret vault's snapshot key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "util/result.h"

namespace crypto {

// Salt of the data-encryption key derivation (26 ASCII bytes).
inline constexpr std::string_view kEncryptionKeySalt = "marmots-tealeaf-bow-pickle";
// Salt of the vault snapshot key derivation (24 ASCII bytes).
inline constexpr std::string_view kVaultPasswordSalt = "larkspurmeadowtincturez9";

// Argon2id over the password's bytes with the salt given as a PHC salt string
// (unpadded standard Base64). Errors: "Failed to create salt: <e>", "Failed
// to hash password: <e>" (the library's text). The output is written straight
// into a 32-byte key, so there is no case of a missing or short output.
util::Result<Key> argon2id_derive(std::string_view password, std::string_view salt_phc);

// The data-encryption key of a password.
util::Result<Key> derive_encryption_key(std::string_view password);

// The 32-byte key of a secret-vault snapshot file: the first 32 characters of
// the unpadded Base64 of Argon2id(password, vault salt), taken as ASCII bytes.
util::Result<std::array<std::uint8_t, 32>> hash_vault_password(std::string_view password);

// `hash_vault_password` in the form the secret-vault plug-in takes: a failure
// is thrown as std::runtime_error, which the plug-in turns into the error of
// the vault operation that asked for the key.
std::function<std::array<std::uint8_t, 32>(std::string_view)> vault_password_hasher();

}  // namespace crypto
