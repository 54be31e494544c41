#include "sync/plain_message.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "sync/json_string.h"

namespace devsync {
namespace {

// The members in the order the writer puts them.
enum Member : unsigned { kMessageId, kDeviceId, kEntityType, kEntityUuid, kOperation, kHlc, kPayload, kChecksum };
constexpr std::string_view kMembers[] = {"message_id", "device_id", "entity_type",       "entity_uuid",
                                         "operation",  "hlc",       "encrypted_payload", "checksum"};
enum HlcMember : unsigned { kWallTime, kLogical, kNodeId };
constexpr std::string_view kHlcMembers[] = {"wall_time", "logical", "node_id"};

class Cursor {
 public:
  // `room` holds at least text.size() bytes: a resolved string is never
  // longer than its escaped form.
  Cursor(std::string_view text, char* room) : p_(text.data()), end_(text.data() + text.size()), room_(room) {}

  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // A member name and the colon after it: the index of the name among
  // `names`, or none for any other name or one written with an escape
  // (the full reader resolves it, and may find one of them).
  std::optional<std::size_t> name(std::span<const std::string_view> names) {
    if (!take('"')) return std::nullopt;
    const char* start = p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ == end_ || *p_ != '"') return std::nullopt;
    const std::string_view found(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!take(':')) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == found) return i;
    }
    return std::nullopt;
  }

  // A string value, resolved into the room; valid until the next string.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    std::size_t used = 0, written = 0;
    if (json_string::read_content<true>(p_, end_, room_, used, written) != json_string::Content::Read) {
      return std::nullopt;
    }
    p_ += used;
    return std::string_view(room_, written);
  }

  // Digits without a leading zero, within `max`. A fraction or exponent
  // after them is no comma or brace, so the member loop refuses it.
  bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
    skip_space();
    const char* last = p_;
    while (last != end_ && *last >= '0' && *last <= '9') ++last;
    if (last == p_ || (*p_ == '0' && last - p_ > 1)) return false;
    auto [q, ec] = std::from_chars(p_, last, out);
    if (ec != std::errc() || q != last || out > max) return false;
    p_ = last;
    return true;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* const end_;
  char* const room_;
};

// The members of one object, each of `names` exactly once and none other,
// each value read by `value(index)`; the braces are taken here.
template <class Value>
bool read_members(Cursor& c, std::span<const std::string_view> names, Value value) {
  if (!c.take('{')) return false;
  unsigned seen = 0;
  do {
    const auto i = c.name(names);
    if (!i || (seen & (1u << *i)) != 0 || !value(*i)) return false;
    seen |= 1u << *i;
  } while (c.take(','));
  return seen == (1u << names.size()) - 1 && c.take('}');
}

bool read_string(Cursor& c, std::string& out) {
  const auto s = c.string();
  if (!s) return false;
  out.assign(*s);
  return true;
}

// One of an enumeration's texts; the full reader names any other.
template <class Enum>
bool read_enum(Cursor& c, std::span<const std::string_view> texts, Enum& out) {
  const auto s = c.string();
  if (!s) return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == *s) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

bool read_hlc(Cursor& c, HLC& out) {
  return read_members(c, kHlcMembers, [&](std::size_t i) {
    std::uint64_t logical = 0;
    switch (i) {
      case kWallTime: return c.unsigned_number(out.wall_time, std::numeric_limits<std::uint64_t>::max());
      case kLogical:
        if (!c.unsigned_number(logical, std::numeric_limits<std::uint32_t>::max())) return false;
        out.logical = static_cast<std::uint32_t>(logical);
        return true;
      default: return read_string(c, out.node_id);
    }
  });
}

}  // namespace

std::optional<SyncMessage> read_plain_sync_message(std::string_view text) {
  // Uninitialised: every byte read from it was written first.
  const auto room = std::make_unique_for_overwrite<char[]>(text.size());
  Cursor c(text, room.get());
  SyncMessage m;
  const bool read = read_members(c, kMembers, [&](std::size_t i) {
    switch (i) {
      case kMessageId: return read_string(c, m.message_id);
      case kDeviceId: return read_string(c, m.device_id);
      case kEntityType: return read_enum(c, kSyncEntityTypeTexts, m.entity_type);
      case kEntityUuid: return read_string(c, m.entity_uuid);
      case kOperation: return read_enum(c, kSyncOperationTexts, m.operation);
      case kHlc: return read_hlc(c, m.hlc);
      case kPayload: return read_string(c, m.encrypted_payload);
      default: return read_string(c, m.checksum);
    }
  });
  if (!read || !c.at_end()) return std::nullopt;
  return m;
}

}  // namespace devsync
