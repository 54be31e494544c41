// The names device sync gives itself: the per-run device id, the group's
// shared sync key and the group id derived from it, which names the group's
// subjects and consumers on the server.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sync/clock.h"
#include "sync/state.h"
#include "util/result.h"

namespace devsync {

// Appends each byte as two lower-case hexadecimal digits, high half first
// (10 gives "0a").
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);

// 8 fresh random bytes as 16 lower-case hexadecimal characters.
util::Result<std::string> generate_device_id(RandomSource& random = system_random());

// 32 fresh random bytes as padded standard Base64 (44 characters, ending in
// one "="). The key is kept, carried and hashed in this text form only.
util::Result<std::string> generate_sync_key(RandomSource& random = system_random());

// The first 8 bytes of SHA-256 over the key's text, in hexadecimal. Any text
// is accepted; it is not decoded.
std::string sync_group_id(std::string_view sync_key);

// The device id of this run: made on first use under the slot's lock (so
// concurrent first callers agree), then the same until the process ends. It
// fails only if the system's random generator does.
util::Result<std::string> get_device_id();
util::Result<std::string> get_device_id(Slot<std::optional<std::string>>& slot, RandomSource& random);

}  // namespace devsync
