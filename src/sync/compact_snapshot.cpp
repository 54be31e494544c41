#include "sync/compact_snapshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#include "sync/json_string.h"
#include "wire/utf8.h"

namespace devsync {
namespace {

using json_string::Content;
using json_string::put_utf8;
using json_string::read_content;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool at_end_after_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
    return pos_ == text_.size();
  }

  // Digits only, no leading zero, within `max`.
  bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
    const char* first = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* last = first;
    while (last != end && *last >= '0' && *last <= '9') ++last;
    if (last == first || (*first == '0' && last - first > 1)) return false;
    if (last != end && (*last == '.' || *last == 'e' || *last == 'E')) return false;
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || p != last || out > max) return false;
    pos_ += static_cast<std::size_t>(last - first);
    return true;
  }

  std::size_t pos() const { return pos_; }

  // A string with its escapes resolved, as the full reader resolves them.
  // The resolved text is never longer than its escaped form, so it is
  // written into room made for that at once instead of grown piece by piece.
  bool string(std::string& out) {
    if (!take("\"")) return false;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    out.resize(std::min(end, text_.size()) - pos_);
    char* o = out.data();
    const char* const first = o;
    const bool ok = resolve(o);
    out.resize(static_cast<std::size_t>(o - first));
    return ok;
  }

 private:
  // Writes the string's content from pos_ (after its opening quote) to `o`,
  // up to and past its closing quote.
  bool resolve(char*& o) {
    for (;;) {
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        *o++ = static_cast<char>(c);
        ++pos_;
      }
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x20) return false;
      if (text_[pos_++] == '"') return true;
      if (pos_ >= text_.size()) return false;
      switch (text_[pos_++]) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(o, cp);
          break;
        }
        default: return false;
      }
    }
  }
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    auto [p, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, out, 16);
    if (ec != std::errc() || p != text_.data() + pos_ + 4) return false;
    pos_ += 4;
    return true;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool string_list(Cursor& c, std::vector<std::string>& out) {
  if (!c.take("[")) return false;
  if (c.take("]")) return true;
  for (;;) {
    out.emplace_back();
    if (!c.string(out.back())) return false;
    if (c.take("]")) return true;
    if (!c.take(",")) return false;
  }
}

// The text of a gzip member as a window that is inflated further on
// demand: `need` makes bytes from the reading position available, and bytes
// before that position are dropped as more come, so the window holds little
// more than the longest string.
class MemberText {
 public:
  explicit MemberText(std::string_view member) : rest_(member) {
    // 16 + window bits: a gzip member only, its header, CRC-32 and length
    // checked as decompress_snapshot checks them.
    open_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    failed_ = !open_;
  }
  ~MemberText() {
    if (open_) inflateEnd(&zs_);
  }
  MemberText(const MemberText&) = delete;
  MemberText& operator=(const MemberText&) = delete;

  // At least `n` bytes from the reading position; false when the text ends
  // before, or the member does not inflate.
  bool need(std::size_t n) {
    while (end_ - pos_ < n) {
      if (!more()) return false;
    }
    return true;
  }
  // Whether the text ended where the member ends, inflated whole.
  bool ended_whole() const { return ended_ && !failed_; }

  const char* at() const { return buf_.data() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void skip(std::size_t n) { pos_ += n; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  bool more() {
    if (ended_ || failed_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() - end_ < kPiece) buf_.resize(std::max(buf_.size() * 2, end_ + kPiece));
    if (zs_.avail_in == 0 && !rest_.empty()) {
      const std::size_t slice = std::min<std::size_t>(rest_.size(), std::numeric_limits<uInt>::max());
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest_.data()));
      zs_.avail_in = static_cast<uInt>(slice);
      rest_.remove_prefix(slice);
    }
    zs_.next_out = reinterpret_cast<Bytef*>(buf_.data() + end_);
    zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf_.size() - end_, std::numeric_limits<uInt>::max()));
    const uInt before = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    end_ += before - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK) {
      failed_ = true;  // a corrupt stream, or input that ends early
    }
    return true;
  }

  z_stream zs_{};
  bool open_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string_view rest_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The grammar of read_compact_snapshot over a MemberText.
class MemberCursor {
 public:
  explicit MemberCursor(MemberText& text) : text_(text) {}

  bool take(std::string_view word) {
    if (!text_.need(word.size()) || std::memcmp(text_.at(), word.data(), word.size()) != 0) return false;
    text_.skip(word.size());
    return true;
  }
  bool at_end_after_space() {
    while (text_.need(1)) {
      const char c = *text_.at();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      text_.skip(1);
    }
    return text_.ended_whole();
  }
  // A number is at most 20 digits, and what follows it decides too.
  bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
    text_.need(22);
    Cursor c(std::string_view(text_.at(), text_.available()));
    if (!c.unsigned_number(out, max)) return false;
    text_.skip(c.pos());
    return true;
  }
  // The string is read whole from the window; one the window cuts is read
  // again from its start once the window holds at least twice as much, so
  // a long string is read only a few times. With `out` its content is
  // resolved into it, otherwise only checked; `out` keeps the room made in
  // it before, so it is made again only for a longer window.
  bool string(std::string* out) {
    return read_string([&](std::size_t bytes) {
      if (out == nullptr) return static_cast<char*>(nullptr);
      if (out->size() < bytes) out->resize(bytes);
      return out->data();
    }, [&](std::size_t written) {
      if (out != nullptr) out->resize(written);
    });
  }
  // The same into the room `rows` gives, its length into `written`.
  bool string(SnapshotRowRoom& rows, std::size_t& written) {
    return read_string([&](std::size_t bytes) { return rows.room(bytes); },
                       [&](std::size_t size) { written = size; });
  }

 private:
  // `room(bytes)` gives room for the resolved content, or null to have it
  // only checked; `done(written)` is told its length.
  template <class Room, class Done>
  bool read_string(Room room, Done done) {
    if (!text_.need(1) || *text_.at() != '"') return false;
    for (;;) {
      const char* content = text_.at() + 1;
      const char* limit = text_.at() + text_.available();
      std::size_t used = 0, written = 0;
      char* const o = room(text_.available());
      const Content read = o == nullptr ? read_content<false>(content, limit, nullptr, used, written)
                                        : read_content<true>(content, limit, o, used, written);
      if (read == Content::Refused) return false;
      if (read == Content::Cut) {
        const std::size_t had = text_.available();
        if (!text_.need(std::max<std::size_t>(had * 2, 1024)) && text_.available() == had) return false;
        continue;
      }
      done(written);
      text_.skip(1 + used);
      return true;
    }
  }

  MemberText& text_;
};

}  // namespace

namespace {

// The members before the lists, up to and past the opening brace of data.
bool read_head(MemberCursor& c, SnapshotData& s) {
  std::uint64_t version = 0, logical = 0;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  if (!c.take("{\"version\":") || !c.unsigned_number(version, kU32)) return false;
  s.version = static_cast<std::uint32_t>(version);
  if (!c.take(",\"exported_at\":") || !c.string(&s.exported_at)) return false;
  if (!c.take(",\"device_id\":") || !c.string(&s.device_id)) return false;
  if (!c.take(",\"hlc_cursor\":{\"wall_time\":") || !c.unsigned_number(s.hlc_cursor.wall_time, kU64)) return false;
  if (!c.take(",\"logical\":") || !c.unsigned_number(logical, kU32)) return false;
  s.hlc_cursor.logical = static_cast<std::uint32_t>(logical);
  return c.take(",\"node_id\":") && c.string(&s.hlc_cursor.node_id) && c.take("},\"data\":{");
}

}  // namespace

bool read_compact_snapshot_head(std::string_view member, SnapshotData& head) {
  MemberText text(member);
  MemberCursor c(text);
  return read_head(c, head);
}

namespace {

// The rows of a member after its head: each string given to `row(table,
// cursor)`, which reads it (false: not of the form) or fails.
template <class Row>
util::Result<bool> read_lists(MemberCursor& c, Row row) {
  constexpr std::string_view kKeys[] = {"\"users\":",         ",\"customers\":", ",\"appointments\":",
                                        ",\"invoices\":",     ",\"invoice_items\":", ",\"quotes\":",
                                        ",\"quote_items\":",  ",\"products\":",  ",\"company_info\":"};
  for (std::size_t table = 0; table < std::size(kKeys); ++table) {
    if (!c.take(kKeys[table]) || !c.take("[")) return false;
    if (c.take("]")) continue;
    for (;;) {
      util::Result<bool> read = row(table);
      if (!read || !*read) return read;
      if (c.take("]")) break;
      if (!c.take(",")) return false;
    }
  }
  return c.take("}}") && c.at_end_after_space();
}

// Room in one string, made again only for a longer row.
class StringRoom : public SnapshotRowRoom {
 public:
  explicit StringRoom(const SnapshotRowSink& each) : each_(each) {}
  char* room(std::size_t bytes) override {
    if (room_.size() < bytes) room_.resize(bytes);
    return room_.data();
  }
  util::Status row_read(std::size_t table, std::size_t size) override {
    return each_(table, std::string_view(room_.data(), size));
  }

 private:
  const SnapshotRowSink& each_;
  std::string room_;
};

}  // namespace

util::Result<bool> read_compact_snapshot_member(std::string_view member, SnapshotData& head, SnapshotRowRoom& rows) {
  MemberText text(member);
  MemberCursor c(text);
  if (!read_head(c, head)) return false;
  return read_lists(c, [&](std::size_t table) -> util::Result<bool> {
    std::size_t written = 0;
    if (!c.string(rows, written)) return false;
    if (auto st = rows.row_read(table, written); !st) return std::move(st).take_error();
    return true;
  });
}

util::Result<bool> read_compact_snapshot_member(std::string_view member, SnapshotData& head,
                                                const SnapshotRowSink& row, std::array<std::uint64_t, 9>* counts) {
  if (row) {
    StringRoom room(row);
    return read_compact_snapshot_member(member, head, room);
  }
  // Rows are only checked when no one reads them.
  MemberText text(member);
  MemberCursor c(text);
  if (!read_head(c, head)) return false;
  return read_lists(c, [&](std::size_t table) -> util::Result<bool> {
    if (!c.string(nullptr)) return false;
    if (counts != nullptr) ++(*counts)[table];
    return true;
  });
}

std::optional<SnapshotData> read_compact_snapshot(std::string_view text) {
  if (!wire::check_utf8(text)) return std::nullopt;
  Cursor c(text);
  SnapshotData s;
  std::uint64_t version = 0, logical = 0;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  if (!c.take("{\"version\":") || !c.unsigned_number(version, kU32)) return std::nullopt;
  s.version = static_cast<std::uint32_t>(version);
  if (!c.take(",\"exported_at\":") || !c.string(s.exported_at)) return std::nullopt;
  if (!c.take(",\"device_id\":") || !c.string(s.device_id)) return std::nullopt;
  if (!c.take(",\"hlc_cursor\":{\"wall_time\":") || !c.unsigned_number(s.hlc_cursor.wall_time, kU64)) {
    return std::nullopt;
  }
  if (!c.take(",\"logical\":") || !c.unsigned_number(logical, kU32)) return std::nullopt;
  s.hlc_cursor.logical = static_cast<std::uint32_t>(logical);
  if (!c.take(",\"node_id\":") || !c.string(s.hlc_cursor.node_id) || !c.take("},\"data\":{")) return std::nullopt;
  std::pair<std::string_view, std::vector<std::string>*> tables[] = {
      {"\"users\":", &s.data.users},
      {",\"customers\":", &s.data.customers},
      {",\"appointments\":", &s.data.appointments},
      {",\"invoices\":", &s.data.invoices},
      {",\"invoice_items\":", &s.data.invoice_items},
      {",\"quotes\":", &s.data.quotes},
      {",\"quote_items\":", &s.data.quote_items},
      {",\"products\":", &s.data.products},
      {",\"company_info\":", &s.data.company_info},
  };
  for (auto& [key, list] : tables) {
    if (!c.take(key) || !string_list(c, *list)) return std::nullopt;
  }
  if (!c.take("}}") || !c.at_end_after_space()) return std::nullopt;
  return s;
}

}  // namespace devsync
