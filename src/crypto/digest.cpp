/*
 * Wraps OpenSSL's EVP calls for a digest and a public key so that each returns a fixed 32-byte
 * array or nullopt, with no state kept between calls.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>

namespace crypto {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<std::array<std::uint8_t, 32>> ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key == nullptr) return std::nullopt;
  std::array<std::uint8_t, 32> pub{};
  // Passes the buffer's capacity in and comes back as the count written, hence the second
  // comparison below.
  std::size_t length = pub.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, pub.data(), &length) == 1 && length == pub.size();
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  return pub;
}

}  // namespace crypto
