// Base64 with the standard alphabet (RFC 4648, section 4). The decoder is
// strict: padding must be present and canonical, no character outside the
// alphabet, no non-zero bits in the last symbol. Its error texts are the ones
// every caller passes on unchanged ("Invalid symbol 45, offset 3." ...).
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace wire {

// Padded standard Base64.
std::string base64_encode(std::string_view bytes);

// Standard Base64 without padding (used for PHC salt strings and the vault
// snapshot key).
std::string base64_encode_unpadded(std::string_view bytes);

// Decodes padded standard Base64. Errors, checked in this order:
//   "Invalid symbol <byte>, offset <index>."       a character outside the
//       alphabet, or a misplaced padding character;
//   "Invalid input length: <symbols>"             a last group of one symbol;
//   "Invalid padding"                             missing or wrong padding;
//   "Invalid last symbol <byte>, offset <index>." non-zero trailing bits.
util::Result<std::string> base64_decode(std::string_view text);

}  // namespace wire
