// One-shot SHA-256 and the Ed25519 public key of a seed, for the groups that
// derive identifiers and credentials from them (device sync's group id and
// nkeys, the machine-bound vault password) without including OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace crypto {

// SHA-256 (FIPS 180-4) of `data`; none only when memory runs out.
std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data);

// The Ed25519 (RFC 8032) public key of a 32-byte private seed; none when the
// library refuses the seed (it accepts any 32 bytes) or memory runs out.
std::optional<std::array<std::uint8_t, 32>> ed25519_public_key(std::span<const std::uint8_t, 32> seed);

}  // namespace crypto
