// The snapshot text: from the outside in, padded standard Base64 of one gzip
// member (fixed header 1F 8B 08 00 00000000 00 FF, DEFLATE at level 6, then
// CRC-32 and length little-endian) whose content is the compact JSON of a
// SnapshotData. Every layer is built and read whole in memory; each failure
// ends the operation with its layer's text and hands nothing partial on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/clock.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::uint32_t kSnapshotVersion = 1;

// "Failed to serialize snapshot: <cause>" (the writer does not fail).
util::Result<std::string> snapshot_to_json(const SnapshotData& data);
// "Compression failed: <cause>", "Compression finalization failed: <cause>".
util::Result<std::string> compress_snapshot(std::string_view bytes);
// "Decompression failed: <cause>": a bad header, a corrupt stream, a CRC or
// length that does not match, or input that ends early.
util::Result<std::string> decompress_snapshot(std::string_view bytes);
// "Failed to deserialize snapshot: <cause>", or "Snapshot version <v> is
// newer than supported version 1" for a version above 1.
util::Result<SnapshotData> parse_snapshot(std::string_view bytes);

// All writing layers: JSON, gzip, Base64.
util::Result<std::string> encode_snapshot_text(const SnapshotData& data);
// All reading layers; a Base64 failure (strict: canonical padding, no white
// space or line break) gives "Failed to decode snapshot: <cause>".
util::Result<SnapshotData> decode_snapshot_text(std::string_view text);

}  // namespace devsync
