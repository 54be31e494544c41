#include "sync/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "crypto/envelope.h"
#include "wire/utf8.h"
#include "sync/pairing.h"
#include "sync/record_json.h"
#include "sync/state.h"

namespace devsync {
namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

util::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::err(system_text(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return util::err(system_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::atomic<unsigned> g_temp_counter{0};

}  // namespace

util::Status write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  const auto dir = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  // A name of its own for every attempt, so two saves never share a
  // temporary file; a leftover from a crash is skipped over.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                  std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
    // The content is encrypted, but it is still the group's key and
    // credentials: readable by the owner only.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return util::err(system_text(errno));
  }
  if (fd < 0) return util::err(system_text(EEXIST));

  auto fail = [&](int error) -> util::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return util::err(system_text(error));
  };
  if (!write_all(fd, contents)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  // Make the rename itself durable; the new content is in place either way.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool sync_config_exists(const std::filesystem::path& app_data_dir) {
  std::error_code ec;
  auto st = std::filesystem::status(app_data_dir / kSyncConfigFileName, ec);
  return !ec && std::filesystem::exists(st);
}

util::Result<bool> sync_load_config(const std::filesystem::path& app_data_dir) {
  if (!sync_config_exists(app_data_dir)) return false;
  auto text = read_whole_file(app_data_dir / kSyncConfigFileName);
  if (!text) return std::move(text).take_error();
  if (!wire::check_utf8(*text)) return util::err("stream did not contain valid UTF-8");
  auto plain = crypto::decrypt_data(*text);
  if (!plain) return std::move(plain).take_error();
  auto config = sync_config_from_json(*plain);
  if (!config) return util::err("Failed to parse sync config: " + config.error());
  // Two separate steps, never nested: the configuration first, then the state.
  SYNC_CONFIG.set(std::move(*config));
  SYNC_STATE.set(SyncState::disconnected());
  return true;
}

util::Result<std::string> seal_sync_config() {
  auto config = SYNC_CONFIG.get();
  if (!config) return util::err("Sync not configured");
  // Encrypted with a fresh nonce each time: two saves of one configuration
  // give files of equal length and different content.
  return crypto::encrypt_data(serialize_sync_config(*config));
}

util::Status write_sync_config(const std::filesystem::path& app_data_dir, std::string_view sealed) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return util::err(ec.message());
  return write_file_atomically(app_data_dir / kSyncConfigFileName, sealed);
}

util::Status sync_save_config(const std::filesystem::path& app_data_dir) {
  auto sealed = seal_sync_config();
  if (!sealed) return std::move(sealed).take_error();
  return write_sync_config(app_data_dir, *sealed);
}

util::Result<std::string> sync_generate_qr(const Clock& clock) {
  auto config = SYNC_CONFIG.get();
  if (!config) return util::err("Sync not configured");
  return encode_pairing_code(pairing_data_for(*config, clock));
}

}  // namespace devsync
