// The encrypted text envelope: Base64 (padded, standard alphabet) of a 12-byte
// random nonce, the AES-256-GCM ciphertext and the 16-byte tag, no associated
// data. The empty text is its own envelope and needs no key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crypto/key_slot.h"
#include "util/result.h"

namespace crypto {

// Encrypts under the key in the process-wide ENCRYPTION_KEY slot.
// Errors: "Vault is locked" (non-empty text while the slot is empty).
util::Result<std::string> encrypt_data(std::string_view plaintext);

// Decrypts under the key in the ENCRYPTION_KEY slot. Errors, in this order:
// "Vault is locked"; the Base64 decoder's text; "Invalid ciphertext" (fewer
// than 12 decoded bytes); "Decryption failed - invalid key or corrupted data";
// the UTF-8 check's text.
util::Result<std::string> decrypt_data(std::string_view ciphertext);

// Decrypts texts one after another as decrypt_data would, for the many fields
// of one read: the slot's key is copied at the first non-empty text and the
// cipher context built once, and both live (and are wiped) with the run, so a
// lock of the vault does not reach a run already under way. While the slot is
// empty each non-empty text fails with "Vault is locked".
class DecryptionRun {
 public:
  DecryptionRun();
  ~DecryptionRun();
  DecryptionRun(DecryptionRun&&) noexcept;
  DecryptionRun& operator=(DecryptionRun&&) noexcept;

  util::Result<std::string> decrypt(std::string_view ciphertext);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// The same operations with an explicit key (the slot is not read). The nonce
// of `encrypt_with_key` comes from the system's secure generator.
util::Result<std::string> encrypt_with_key(const Key& key, std::string_view plaintext);
util::Result<std::string> decrypt_with_key(const Key& key, std::string_view ciphertext);

// Builds the envelope from a given nonce: for known-answer tests only.
util::Result<std::string> encrypt_with_nonce(const Key& key, const uint8_t (&nonce)[12],
                                             std::string_view plaintext);

}  // namespace crypto
