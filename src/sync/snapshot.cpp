#include "sync/snapshot.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// The text is cut into pieces at fixed offsets, and each piece is deflated
// at level 6 on its own, primed with the 32 KiB of text before it and ended
// by a sync flush (the last one by the stream's end), so that the pieces put
// end to end are one DEFLATE stream. Pieces are deflated on a few threads at
// once. Where the text is cut depends on nothing but its length, so the
// member is the same whichever thread deflates which piece, however the text
// is handed in, and for a text of one piece it is zlib's own stream of it.
constexpr std::size_t kPieceSize = 256 * 1024;
constexpr std::size_t kWindow = 32 * 1024;
// In flight at once, per thread: bounds the text held while it waits.
constexpr std::size_t kPiecesPerThread = 2;

class ParallelGzip {
 public:
  ParallelGzip() { current_.reserve(kPieceSize); }
  ~ParallelGzip() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_) t.join();
  }
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;

  // Appends `bytes` straight into the pieces, each byte copied once. Only
  // the piece the text ends in can still grow: a full one is handed on once
  // more text comes.
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (current_.size() == kPieceSize) {
        std::string next = spare_buffer();
        hand_on(std::move(current_));
        current_ = std::move(next);
      }
      const std::size_t n = std::min(bytes.size(), kPieceSize - current_.size());
      current_.append(bytes.data(), n);
      bytes.remove_prefix(n);
    }
  }

  // The member, or the first failure in text order: "Compression failed:
  // <cause>" while a piece was deflated, "Compression finalization failed:
  // <cause>" while the stream was ended.
  util::Result<std::string> finish() {
    try {
      // The last piece is deflated here, while the threads end theirs.
      Done last;
      deflate_piece(inline_, Job{std::move(current_), std::move(dictionary_), true, &last});
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return busy_ == 0; });
      std::string out(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
      std::size_t size = out.size() + last.deflated.size() + 8;
      for (const Done& d : done_) size += d.deflated.size();
      out.reserve(size);
      uLong crc = crc32_z(0, nullptr, 0);
      std::uint64_t length = 0;
      auto append = [&](const Done& d) {
        out += d.deflated;
        crc = crc32_combine(crc, d.crc, static_cast<z_off_t>(d.length));
        length += d.length;
      };
      for (const Done& d : done_) {
        if (!d.error.empty()) return util::err(d.error);
        append(d);
      }
      if (!last.error.empty()) return util::err(last.error);
      append(last);
      append_le32(out, static_cast<std::uint32_t>(crc));
      append_le32(out, static_cast<std::uint32_t>(length & 0xFFFFFFFFu));
      return out;
    } catch (const std::bad_alloc&) {
      return util::err("Compression finalization failed: out of memory");
    }
  }

 private:
  struct Done {
    std::string deflated;
    uLong crc = 0;
    std::size_t length = 0;
    std::string error;
  };
  struct Job {
    std::string text;
    std::string dictionary;
    bool last = false;
    Done* out = nullptr;
  };
  // A deflate stream kept from piece to piece, made when first needed.
  struct Stream {
    z_stream zs{};
    bool open = false;
    std::string error;
    unsigned char buf[kBufferSize];
    ~Stream() {
      if (open) deflateEnd(&zs);
    }
  };

  std::string spare_buffer() {
    std::string s;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        s = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    s.clear();
    if (s.capacity() < kPieceSize) s.reserve(kPieceSize);
    return s;
  }

  void hand_on(std::string piece) {
    std::string dictionary = std::move(dictionary_);
    dictionary_.assign(piece, piece.size() - std::min(piece.size(), kWindow));
    std::unique_lock lock(mutex_);
    Done* out = &done_.emplace_back();  // a deque keeps its elements in place
    if (workers_.empty() && !threads_failed_) start_workers();
    if (workers_.empty()) {
      lock.unlock();
      deflate_piece(inline_, Job{std::move(piece), std::move(dictionary), false, out});
      return;
    }
    changed_.wait(lock, [this] { return busy_ < kPiecesPerThread * workers_.size(); });
    ++busy_;
    queue_.push_back(Job{std::move(piece), std::move(dictionary), false, out});
    changed_.notify_all();
  }

  // Called with the lock held; without any thread the pieces are deflated
  // as they are handed on.
  void start_workers() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    try {
      for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      threads_failed_ = workers_.empty();
    }
  }

  void work() {
    Stream stream;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string text = deflate_piece(stream, std::move(job));
      lock.lock();
      spare_.push_back(std::move(text));
      --busy_;
      changed_.notify_all();
    }
  }

  // Deflates one piece into job.out; gives the piece's buffer back.
  static std::string deflate_piece(Stream& s, Job job) {
    Done& out = *job.out;
    const char* failed = job.last ? "Compression finalization failed: " : "Compression failed: ";
    try {
      out.length = job.text.size();
      out.crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(job.text.data()), job.text.size());
      if (!s.open && s.error.empty()) {
        const int rc = deflateInit2(&s.zs, kCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (rc == Z_OK) {
          s.open = true;
        } else {
          s.error = zlib_text(s.zs, rc);
        }
      }
      if (!s.open) {
        out.error = "Compression failed: " + s.error;
        return std::move(job.text);
      }
      int rc = deflateReset(&s.zs);
      if (rc == Z_OK && !job.dictionary.empty()) {
        rc = deflateSetDictionary(&s.zs, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                                  static_cast<uInt>(job.dictionary.size()));
      }
      if (rc != Z_OK) {
        out.error = "Compression failed: " + zlib_text(s.zs, rc);
        return std::move(job.text);
      }
      s.zs.next_in = reinterpret_cast<Bytef*>(job.text.data());
      s.zs.avail_in = static_cast<uInt>(job.text.size());
      const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
      do {
        s.zs.next_out = s.buf;
        s.zs.avail_out = sizeof s.buf;
        rc = deflate(&s.zs, flush);
        if (rc == Z_STREAM_ERROR) break;
        out.deflated.append(reinterpret_cast<const char*>(s.buf), sizeof s.buf - s.zs.avail_out);
      } while (s.zs.avail_out == 0);
      if (job.last ? rc != Z_STREAM_END : (rc != Z_OK && rc != Z_BUF_ERROR)) {
        out.error = failed + zlib_text(s.zs, rc);
      }
    } catch (const std::bad_alloc&) {
      out.error = std::string(failed) + "out of memory";
    }
    return std::move(job.text);
  }

  std::string current_;
  std::string dictionary_;  // the last kWindow bytes handed on
  Stream inline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Done> done_;  // of the pieces handed on, in text order
  std::deque<Job> queue_;
  std::vector<std::string> spare_;
  std::size_t busy_ = 0;  // pieces queued or being deflated
  bool closing_ = false;
  bool threads_failed_ = false;
  std::vector<std::thread> workers_;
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
  ParallelGzip gzip;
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

class SnapshotTextWriter::Deflater : public ParallelGzip {};

SnapshotTextWriter::SnapshotTextWriter(const SnapshotData& head) : gzip_(std::make_unique<Deflater>()) {
  // The envelope as the record writer writes it, cut before its lists: the
  // data member is the last, and its empty lists are a fixed text.
  SnapshotData envelope;
  envelope.version = head.version;
  envelope.exported_at = head.exported_at;
  envelope.device_id = head.device_id;
  envelope.hlc_cursor = head.hlc_cursor;
  const std::string whole = write_json(envelope);
  const std::string lists = write_json(SnapshotEntities{});
  gzip_->feed(std::string_view(whole).substr(0, whole.size() - lists.size() - 1));
  gzip_->feed("{");
}

SnapshotTextWriter::~SnapshotTextWriter() = default;

void SnapshotTextWriter::begin_list(std::string_view table) {
  std::string out = first_list_ ? "" : "],";
  first_list_ = false;
  first_row_ = true;
  wire::append_json_string(out, table);
  out += ":[";
  gzip_->feed(out);
}

void SnapshotTextWriter::add_rows(std::string_view rows) {
  if (!first_row_) gzip_->feed(",");
  first_row_ = false;
  gzip_->feed(rows);
}

util::Result<std::string> SnapshotTextWriter::finish() {
  gzip_->feed(first_list_ ? "}}" : "]}}");
  auto member = gzip_->finish();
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
