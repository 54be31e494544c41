// A fast reading of the snapshot JSON in the form this program writes it:
// compact, members in their table order, every number a plain unsigned
// integer. Its row lists make up nearly all of a snapshot's bytes, so they
// are copied in runs between escapes instead of character by character. Any
// other text (white space between tokens, members in another order, the
// array form, anything the full reader would refuse) is left to the full
// reader, which gives the same record for it and the errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "sync/records.h"
#include "util/result.h"

namespace devsync {

std::optional<SnapshotData> read_compact_snapshot(std::string_view text);

// Each row text of a snapshot, resolved (valid during the call), with the
// index of its table in snapshot order.
using SnapshotRowSink = std::function<util::Status(std::size_t table, std::string_view row)>;

// The same reading straight from the gzip member that holds the text,
// inflated piece by piece, so that the text is never held whole: the members
// before the lists go into `head` (whose lists stay empty) and every row to
// `row`. False where read_compact_snapshot gives none for the member's text,
// and also when the member does not inflate whole (its CRC and length
// included); an error of `row` ends the reading with that error. Without
// `row` the rows are only checked, and counted per table into `counts`.
util::Result<bool> read_compact_snapshot_member(std::string_view member, SnapshotData& head,
                                                const SnapshotRowSink& row,
                                                std::array<std::uint64_t, 9>* counts = nullptr);

// Room for the rows of a member that its reader resolves them into, so that
// a row is resolved where it is kept instead of copied there.
class SnapshotRowRoom {
 public:
  virtual ~SnapshotRowRoom() = default;
  // At least `bytes` writable bytes for the row being read; a later call for
  // the same row (more of the text was needed) may give other room, and the
  // row is then resolved again from its start.
  virtual char* room(std::size_t bytes) = 0;
  // The row of the table at index `table` in snapshot order, `size` bytes
  // resolved at the start of the room given last; its error ends the reading.
  virtual util::Status row_read(std::size_t table, std::size_t size) = 0;
};

// read_compact_snapshot_member with each row resolved into `rows`' room.
util::Result<bool> read_compact_snapshot_member(std::string_view member, SnapshotData& head, SnapshotRowRoom& rows);

// Only the members before the lists, read as read_compact_snapshot_member
// reads them, from the first piece of the member inflated: false when they
// are not of that form.
bool read_compact_snapshot_head(std::string_view member, SnapshotData& head);

}  // namespace devsync
