// The snapshot text: from the outside in, padded standard Base64 of one gzip
// member (fixed header 1F 8B 08 00 00000000 00 FF, DEFLATE at level 6, then
// CRC-32 and length little-endian) whose content is the compact JSON of a
// SnapshotData. The functions below build and read every layer whole in
// memory, except SnapshotTextWriter and check_snapshot_text, which the export
// and the import use so as never to hold the JSON whole; each failure ends
// the operation with its layer's text and hands nothing partial on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A snapshot text that has passed every reading layer. One of the form this
// program writes keeps its rows in the gzip member, and the import inflates
// them again row by row, so that the JSON is never held whole; one of any
// other form is held whole.
struct CheckedSnapshot {
  std::string member;  // the gzip member, when `whole` is empty
  std::array<std::uint64_t, 9> rows{};  // row texts per table, in snapshot order
  std::optional<SnapshotData> whole;
  // Only the Base64 and the members before the lists are checked so far:
  // the import reads the rest as it writes the rows, and `rows` is not
  // counted yet.
  bool rows_unread = false;
};

// The reading layers of decode_snapshot_text, with its errors in the same
// order: a text it reads is checked here, and one it refuses is refused with
// the same text.
util::Result<CheckedSnapshot> check_snapshot_text(std::string_view text);
// The same for a gzip member, the Base64 already decoded.
util::Result<CheckedSnapshot> check_snapshot_member(std::string member);

// The first step of the same check, for the import to finish while it
// writes: a text of this program's form, whose version is not newer than
// this program's, is checked only as far as the start of its lists. Any
// other text is checked whole here, so that a newer version, or the error
// of any layer, is told before the database is opened. The import tells the
// error of a layer it meets later in the text before any of its own.
util::Result<CheckedSnapshot> check_snapshot_head(std::string_view text);
// The error an import of `snapshot` that cannot go on tells: while its rows
// are unread its check is not finished, and an error the rest of the text
// holds comes before `error`.
util::Error error_after_check(const CheckedSnapshot& snapshot, util::Error error);

// All writing layers: JSON, gzip, Base64.
util::Result<std::string> encode_snapshot_text(const SnapshotData& data);
// All reading layers; a Base64 failure (strict: canonical padding, no white
// space or line break) gives "Failed to decode snapshot: <cause>".
util::Result<SnapshotData> decode_snapshot_text(std::string_view text);

// Writes a snapshot text while its rows are still being made, to the very
// bytes encode_snapshot_text gives for the same snapshot. The JSON is
// deflated in pieces of a few hundred KB on a few threads while later rows
// are made, so the whole JSON is never held and compressing overlaps the
// reading of the rows. Use: begin_list for each of the nine tables in
// snapshot order, its rows with add_rows, then finish.
class SnapshotTextWriter {
 public:
  // Writes the envelope of `head` up to its first list; head's lists are
  // not read.
  explicit SnapshotTextWriter(const SnapshotData& head);
  ~SnapshotTextWriter();
  SnapshotTextWriter(const SnapshotTextWriter&) = delete;
  SnapshotTextWriter& operator=(const SnapshotTextWriter&) = delete;

  void begin_list(std::string_view table);
  // One or more rows of the list begun last, each a JSON string, separated
  // by commas.
  void add_rows(std::string_view rows);
  // The snapshot text, or "Compression failed: <cause>" or "Compression
  // finalization failed: <cause>".
  util::Result<std::string> finish();

 private:
  class Deflater;
  std::unique_ptr<Deflater> gzip_;
  bool first_list_ = true;
  bool first_row_ = true;
};

}  // namespace devsync
