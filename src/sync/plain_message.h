// A fast reading of a received sync message in the form this program writes
// it: one object with exactly the eight members of SyncMessage, each once and
// in any order, string values, the kind and the operation as their texts, and
// an hlc of exactly its three members with plain unsigned integers within
// range; white space wherever JSON allows it. Every apply pass reads a batch
// of these on the thread that receives it. Any other text (unknown or
// repeated members, other value kinds, the enumerations' object form, the
// array form, anything the full reader would refuse) is left to the full
// reader, which gives the same record for it and the errors.
#pragma once

#include <optional>
#include <string_view>

#include "sync/records.h"

namespace devsync {

// The message, exactly as sync_message_from_json's full reader gives it;
// none for a text not of the form above.
std::optional<SyncMessage> read_plain_sync_message(std::string_view text);

}  // namespace devsync
