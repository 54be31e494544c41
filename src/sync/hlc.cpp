#include "sync/hlc.h"

#include <string_view>

namespace devsync {

HLC HLC::create(std::string node_id, const Clock& clock) {
  return HLC{unix_millis(clock.now()), 0, std::move(node_id)};
}

std::strong_ordering operator<=>(const HLC& a, const HLC& b) {
  if (auto c = a.wall_time <=> b.wall_time; c != 0) return c;
  if (auto c = a.logical <=> b.logical; c != 0) return c;
  // char_traits<char> compares as unsigned char, which is the byte order the
  // stamps need on every platform.
  int c = std::string_view(a.node_id).compare(b.node_id);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace devsync
