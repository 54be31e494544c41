// A fast reading of the snapshot JSON in the form this program writes it:
// compact, members in their table order, every number a plain unsigned
// integer. Its row lists make up nearly all of a snapshot's bytes, so they
// are copied in runs between escapes instead of character by character. Any
// other text (white space between tokens, members in another order, the
// array form, anything the full reader would refuse) is left to the full
// reader, which gives the same record for it and the errors.
#pragma once

#include <optional>
#include <string_view>

#include "sync/records.h"

namespace devsync {

std::optional<SnapshotData> read_compact_snapshot(std::string_view text);

}  // namespace devsync
