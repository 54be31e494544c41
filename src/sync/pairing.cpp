/*
 * Packs a sync configuration into an expiring text code, reads such a code back, and makes
 * six-digit codes from random numbers. The expiry is fixed when the pairing data is built and
 * tested only on decoding, against the clock passed there, so the two clocks need to agree.
 */
#include "sync/pairing.h"

#include <cstdio>

#include "wire/base64.h"
#include "wire/utf8.h"
#include "sync/record_json.h"

namespace devsync {

PairingData pairing_data_for(const SyncConfig& config, const Clock& clock) {
  return PairingData{config.server_url, config.sync_key, config.nats_auth,
                     unix_seconds(clock.now()) + kPairingCodeLifetimeSeconds};
}

util::Result<std::string> encode_pairing_code(const PairingData& data) {
  // Writing the record cannot fail: every value it holds has a JSON form.
  return wire::base64_encode(serialize_pairing_data(data));
}

util::Result<PairingData> decode_pairing_code(std::string_view code, const Clock& clock) {
  auto bytes = wire::base64_decode(code);
  if (!bytes) return util::err("Invalid pairing code encoding: " + bytes.error());
  // The decoded bytes can be anything, so they are checked as text before the JSON reader sees
  // them.
  if (auto s = wire::check_utf8(*bytes); !s) return util::err("Invalid pairing code content: " + s.error());
  auto data = pairing_data_from_json(*bytes);
  if (!data) return util::err("Failed to parse pairing data: " + data.error());
  if (unix_seconds(clock.now()) > data->expires_at) return util::err("Pairing code has expired");
  return data;
}

std::string short_code_from(std::uint32_t value) {
  // Six digits and the terminator fit; the modulo keeps larger values from being cut off, so
  // 1000042 becomes "000042".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(value % 1'000'000u));
  return buf;
}

util::Result<std::string> generate_short_code(RandomSource& random) {
  PEMBRIX_TRY(value, random.next_u32());
  return short_code_from(*value);
}

}  // namespace devsync
