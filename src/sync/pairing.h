// Pairing codes and short codes. A pairing code is the padded standard Base64
// of the compact JSON of a PairingData: it carries the group's sync key and
// the server credentials in readable form, so it is handed only to the caller
// and never logged. It is valid until its expires_at second, inclusive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/clock.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::uint64_t kPairingCodeLifetimeSeconds = 300;

// The pairing data of a configuration: its server, key and credentials,
// expiring 300 seconds after now.
PairingData pairing_data_for(const SyncConfig& config, const Clock& clock = system_clock());

// The code text, or "Failed to serialize pairing data: <error>".
util::Result<std::string> encode_pairing_code(const PairingData& data);

// Checked in this order, the first failure ending it:
//   "Invalid pairing code encoding: <Base64 decoder's error>" (strict: exact
//       padding, no white space, no URL-safe characters),
//   "Invalid pairing code content: <UTF-8 error>",
//   "Failed to parse pairing data: <JSON reader's error>",
//   "Pairing code has expired" (now, in whole seconds, after expires_at).
util::Result<PairingData> decode_pairing_code(std::string_view code, const Clock& clock = system_clock());

// Six decimal digits: the next random 32-bit value modulo 1,000,000,
// zero-padded. Not derived from the pairing code and never accepted back.
util::Result<std::string> generate_short_code(RandomSource& random = system_random());
std::string short_code_from(std::uint32_t value);

}  // namespace devsync
