#include "sync/snapshot.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

#include "wire/base64.h"
#include "sync/compact_snapshot.h"
#include "sync/record_json.h"

namespace devsync {
namespace {

// RFC 1952 header: no flags, no modification time, extra flags 0 (as for
// levels 2 to 8), operating system 255 (unknown), so the bytes do not depend
// on where or when the snapshot was made.
constexpr unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
constexpr int kCompressionLevel = 6;
constexpr std::size_t kBufferSize = 32 * 1024;
// zlib counts in 32-bit units; larger inputs are fed in slices.
constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max() / 2;

std::string zlib_text(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  switch (code) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "unexpected end of file";
    case Z_NEED_DICT: return "need dictionary";
    case Z_STREAM_ERROR: return "stream error";
    case Z_VERSION_ERROR: return "incompatible zlib version";
    default: return "zlib error " + std::to_string(code);
  }
}

void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One raw DEFLATE stream at level 6 with the gzip header before it and its
// CRC-32 and length counted along, fed in pieces. zlib's output does not
// depend on how its input is cut when nothing is flushed, so the member is
// the one it makes of the whole text fed at once. The first failure is
// kept and later pieces are not fed.
class GzipWriter {
 public:
  GzipWriter() : out_(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader) {
    const int rc = deflateInit2(&zs_, kCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
      error_ = "Compression failed: " + zlib_text(zs_, rc);
    } else {
      open_ = true;
    }
  }
  ~GzipWriter() {
    if (open_) deflateEnd(&zs_);
  }

  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Room for the member of `bytes` input bytes, made at once.
  void reserve(std::size_t bytes) {
    if (!open_) return;
    try {
      out_.reserve(deflateBound(&zs_, static_cast<uLong>(std::min(bytes, kMaxSlice))) + 32);
    } catch (const std::bad_alloc&) {
      // The member grows as it is written instead.
    }
  }

  void feed(std::string_view bytes) {
    count(bytes);
    compress(bytes);
  }

  // The two halves of feed, which may run on two threads, one of each
  // (finish after both): the trailer's CRC-32 and length, and the stream.
  void count(std::string_view bytes) {
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    length_ += bytes.size();
  }
  void compress(std::string_view bytes) {
    if (!error_.empty()) return;
    try {
      while (!bytes.empty()) {
        const std::size_t slice = std::min(bytes.size(), kMaxSlice);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        zs_.avail_in = static_cast<uInt>(slice);
        if (int r = drain(Z_NO_FLUSH); r != Z_OK && r != Z_BUF_ERROR) {
          error_ = "Compression failed: " + zlib_text(zs_, r);
          return;
        }
        bytes.remove_prefix(slice);
      }
    } catch (const std::bad_alloc&) {
      error_ = "Compression failed: out of memory";
    }
  }

  util::Result<std::string> finish() {
    if (!error_.empty()) return util::err(error_);
    try {
      zs_.next_in = nullptr;
      zs_.avail_in = 0;
      if (int r = drain(Z_FINISH); r != Z_STREAM_END) {
        return util::err("Compression finalization failed: " + zlib_text(zs_, r));
      }
      append_le32(out_, static_cast<std::uint32_t>(crc_));
      append_le32(out_, static_cast<std::uint32_t>(length_ & 0xFFFFFFFFu));
      return std::move(out_);
    } catch (const std::bad_alloc&) {
      return util::err("Compression finalization failed: out of memory");
    }
  }

 private:
  int drain(int flush) {
    int rc = Z_OK;
    do {
      zs_.next_out = buf_;
      zs_.avail_out = sizeof buf_;
      rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return rc;
      out_.append(reinterpret_cast<const char*>(buf_), sizeof buf_ - zs_.avail_out);
    } while (zs_.avail_out == 0);
    return rc;
  }

  z_stream zs_{};
  bool open_ = false;
  std::string error_;
  std::string out_;
  uLong crc_ = 0;
  std::uint64_t length_ = 0;
  unsigned char buf_[kBufferSize];
};

}  // namespace

SnapshotData SnapshotData::create(std::string device_id, HLC hlc_cursor, const Clock& clock) {
  SnapshotData s;
  s.version = kSnapshotVersion;
  s.exported_at = format_rfc3339(clock.now());
  s.device_id = std::move(device_id);
  s.hlc_cursor = std::move(hlc_cursor);
  return s;
}

util::Result<std::string> snapshot_to_json(const SnapshotData& data) { return write_json(data); }

util::Result<std::string> compress_snapshot(std::string_view bytes) {
  GzipWriter gzip;
  gzip.reserve(bytes.size());
  gzip.feed(bytes);
  return gzip.finish();
}

util::Result<std::string> decompress_snapshot(std::string_view bytes) {
  z_stream zs{};
  // 16 + window bits: a gzip member only; zlib checks the header (skipping
  // the optional fields its flags announce), the CRC-32 and the length.
  int rc = inflateInit2(&zs, 16 + MAX_WBITS);
  if (rc != Z_OK) return util::err("Decompression failed: " + zlib_text(zs, rc));

  std::string out;
  unsigned char buf[kBufferSize];
  std::string_view rest = bytes;
  try {
    // The text grows to the length the gzip trailer gives (modulo 2^32), held
    // at once rather than grown through copies; a trailer that claims more
    // than deflate can expand to (1032 to 1) reserves no more than that.
    if (bytes.size() >= 18) {
      std::uint32_t isize = 0;
      for (int i = 0; i < 4; ++i) isize |= std::uint32_t{static_cast<unsigned char>(bytes[bytes.size() - 4 + i])} << (8 * i);
      out.reserve(std::min<std::size_t>(isize, bytes.size() * 1032));
    }
    for (;;) {
      if (zs.avail_in == 0 && !rest.empty()) {
        // Input is handed over through a 32 KiB window.
        const std::size_t slice = std::min(rest.size(), kBufferSize);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
        zs.avail_in = static_cast<uInt>(slice);
        rest.remove_prefix(slice);
      }
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - zs.avail_out);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && rest.empty()) {
        inflateEnd(&zs);
        return util::err("Decompression failed: unexpected end of file");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string e = zlib_text(zs, rc);
        inflateEnd(&zs);
        return util::err("Decompression failed: " + e);
      }
    }
  } catch (const std::bad_alloc&) {
    inflateEnd(&zs);
    return util::err("Decompression failed: out of memory");
  }
  inflateEnd(&zs);
  return out;
}

namespace {

util::Status check_version(const SnapshotData& data) {
  if (data.version > kSnapshotVersion) {
    return util::err("Snapshot version " + std::to_string(data.version) + " is newer than supported version " +
                     std::to_string(kSnapshotVersion));
  }
  return {};
}

}  // namespace

util::Result<SnapshotData> parse_snapshot(std::string_view bytes) {
  auto data = snapshot_data_from_json(bytes);
  if (!data) return util::err("Failed to deserialize snapshot: " + data.error());
  if (auto s = check_version(*data); !s) return std::move(s).take_error();
  return data;
}

util::Result<std::string> encode_snapshot_text(const SnapshotData& data) {
  auto json = snapshot_to_json(data);
  if (!json) return json;
  auto gz = compress_snapshot(*json);
  if (!gz) return gz;
  return wire::base64_encode(*gz);
}

class SnapshotTextWriter::Deflater : public GzipWriter {};

namespace {

// A buffer is handed over once it holds this much; a few are in flight.
constexpr std::size_t kHandOverSize = 256 * 1024;
constexpr std::size_t kMaxHandedOver = 3;

}  // namespace

SnapshotTextWriter::SnapshotTextWriter(const SnapshotData& head) : deflater_(std::make_unique<Deflater>()) {
  // The envelope as the record writer writes it, cut before its lists: the
  // data member is the last, and its empty lists are a fixed text.
  SnapshotData envelope;
  envelope.version = head.version;
  envelope.exported_at = head.exported_at;
  envelope.device_id = head.device_id;
  envelope.hlc_cursor = head.hlc_cursor;
  const std::string whole = write_json(envelope);
  const std::string lists = write_json(SnapshotEntities{});
  buffer_.reserve(kHandOverSize + kHandOverSize / 4);
  buffer_.assign(whole, 0, whole.size() - lists.size() - 1);
  buffer_ += '{';
  empty_.reserve(kMaxHandedOver + 2);  // so that handing a buffer back needs no memory
  try {
    worker_ = std::thread([this] { compress_handed_over(); });
  } catch (const std::system_error&) {
    // Without a thread the buffers are compressed as they are handed over.
  }
}

SnapshotTextWriter::~SnapshotTextWriter() {
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
}

void SnapshotTextWriter::begin_list(std::string_view table) {
  if (!first_list_) {
    buffer_ += "],";
  }
  first_list_ = false;
  first_row_ = true;
  wire::append_json_string(buffer_, table);
  buffer_ += ":[";
}

std::string& SnapshotTextWriter::row_room() {
  if (!first_row_) buffer_ += ',';
  first_row_ = false;
  return buffer_;
}

void SnapshotTextWriter::row_done() {
  if (buffer_.size() >= kHandOverSize) hand_over();
}

void SnapshotTextWriter::hand_over() {
  if (!worker_.joinable()) {
    deflater_->feed(buffer_);
    buffer_.clear();
    return;
  }
  // The checksum is taken here, so that the compressing thread, the slower
  // of the two, does only the compressing.
  deflater_->count(buffer_);
  std::string next;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_.size() < kMaxHandedOver; });
    full_.push_back(std::move(buffer_));
    if (!empty_.empty()) {
      next = std::move(empty_.back());
      empty_.pop_back();
    }
  }
  changed_.notify_all();
  buffer_ = std::move(next);
  buffer_.clear();
  if (buffer_.capacity() < kHandOverSize) buffer_.reserve(kHandOverSize + kHandOverSize / 4);
}

void SnapshotTextWriter::compress_handed_over() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !full_.empty(); });
    if (full_.empty()) return;
    std::string piece = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    deflater_->compress(piece);
    piece.clear();
    lock.lock();
    empty_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

util::Result<std::string> SnapshotTextWriter::finish() {
  buffer_ += first_list_ ? "}}" : "]}}";
  if (worker_.joinable()) {
    deflater_->count(buffer_);
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(buffer_));
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  } else {
    deflater_->feed(buffer_);
  }
  buffer_.clear();
  auto member = deflater_->finish();
  if (!member) return member;
  try {
    return wire::base64_encode(*member);
  } catch (const std::bad_alloc&) {
    return util::err("Compression finalization failed: out of memory");
  }
}

util::Result<CheckedSnapshot> check_snapshot_member(std::string member) {
  CheckedSnapshot out;
  SnapshotData head;
  auto compact = read_compact_snapshot_member(member, head, nullptr, &out.rows);
  if (compact && *compact) {
    if (auto s = check_version(head); !s) return std::move(s).take_error();
    out.member = std::move(member);
    return out;
  }
  // Any other form, or a member that does not inflate whole: the layers one
  // after another give the snapshot, or the error of the first that fails.
  out.rows = {};
  PEMBRIX_TRY(json, decompress_snapshot(member));
  PEMBRIX_TRY(data, parse_snapshot(*json));
  const SnapshotEntities& e = data->data;
  out.rows = {e.users.size(),      e.customers.size(),   e.appointments.size(),
              e.invoices.size(),   e.invoice_items.size(), e.quotes.size(),
              e.quote_items.size(), e.products.size(),    e.company_info.size()};
  out.whole = std::move(data).value();
  return out;
}

util::Result<CheckedSnapshot> check_snapshot_text(std::string_view text) {
  auto gz = wire::base64_decode(text);
  if (!gz) return util::err("Failed to decode snapshot: " + gz.error());
  return check_snapshot_member(std::move(gz).value());
}

util::Result<CheckedSnapshot> check_snapshot_head(std::string_view text) {
  auto gz = wire::base64_decode(text);
  if (!gz) return util::err("Failed to decode snapshot: " + gz.error());
  SnapshotData head;
  // A newer version is refused only once the whole text is read, as a
  // layer's error later in the text comes first; so is a text whose first
  // members are of another form.
  if (!read_compact_snapshot_head(*gz, head) || head.version > kSnapshotVersion) {
    return check_snapshot_member(std::move(gz).value());
  }
  CheckedSnapshot out;
  out.member = std::move(gz).value();
  out.rows_unread = true;
  return out;
}

util::Error error_after_check(const CheckedSnapshot& snapshot, util::Error error) {
  if (!snapshot.rows_unread) return error;
  auto whole = check_snapshot_member(snapshot.member);
  if (!whole) return std::move(whole).take_error();
  return error;
}

util::Result<SnapshotData> decode_snapshot_text(std::string_view text) {
  auto gz = wire::base64_decode(text);
  if (!gz) return util::err("Failed to decode snapshot: " + gz.error());
  PEMBRIX_TRY(json, decompress_snapshot(*gz));
  return parse_snapshot(*json);
}

}  // namespace devsync
