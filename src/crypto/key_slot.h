// The process-wide ENCRYPTION_KEY slot and the commands around it. The slot is
// a mutex over an optional 32-byte key kept in guarded memory; the mutex is
// held only to copy the key in or out or to wipe it, never for derivation,
// encryption or file work. A replaced or cleared key is zeroed first.
#pragma once

#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "util/result.h"

namespace crypto {

// A private copy of the slot's key; "Vault is locked" when the slot is empty.
util::Result<Key> current_key();

// Puts `key` into the slot, wiping any previous key. Fails only when guarded
// memory cannot be had, leaving the slot as it was.
util::Status store_key(const Key& key);

// Whether the slot holds a key.
bool is_vault_unlocked();

// Wipes and empties the slot; succeeds also when it is already empty.
void lock_vault();

// Derives the key from the password with Argon2id (the data-encryption salt)
// and stores it. Errors: "Failed to create salt: <e>", "Failed to hash
// password: <e>"; on any error the slot is unchanged.
util::Status derive_and_set_encryption_key(std::string_view password);

// Decodes padded standard Base64 and stores exactly 32 bytes. Errors: the
// Base64 decoder's text; "Invalid encryption key length".
util::Status set_encryption_key(std::string_view key_base64);

// 32 fresh random bytes as padded Base64 (44 characters); the slot is untouched.
std::string generate_encryption_key();

}  // namespace crypto
