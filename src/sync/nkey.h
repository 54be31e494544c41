// NATS nkey credentials kept in memory: the public key that goes into the
// CONNECT line is derived from the seed here, and the server's nonce is signed
// with the seed in the connection's sign callback, so the seed is never
// written to a file as the client library's seed-file option would need.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace devsync {

// The encoded public key ("U..." for a user seed "SU...") of an encoded nkey
// seed: base32 without padding of a prefix byte, the 32-byte Ed25519 public
// key and a CRC-16/XMODEM. Error: "Invalid nkey seed".
util::Result<std::string> nkey_public_key(std::string_view seed);

// The encoded user seed ("SU...") of 32 raw Ed25519 seed bytes, as the NATS
// tools write it; for making credentials, such as those of a test server.
std::string encode_user_seed(std::span<const std::uint8_t, 32> raw);

}  // namespace devsync
