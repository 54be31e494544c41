// POSIX file work for the vault: O_EXCL temporary files created with mode
// 0600 from the start (the secret never sits in a wider-mode file), fsync of
// the data and of the folder entry, rename for the atomic switch.
#include "plugins/vault/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/secure_memory.h"

namespace plugins::vault {
namespace {

namespace fs = std::filesystem;

// Reads whole files and replaces them by way of a temporary file beside the target. The order of
// the replacement matters: the data is written and synced before the rename, so the target's name
// never points at half-written content, and the folder is synced last. Failures are reported
// through errno, so this helper must run before any other system call can overwrite it.
std::string sys_text() { return std::strerror(errno); }

// write may accept fewer bytes than asked, so the loop advances by what was taken. On false, errno
// still holds the cause for the caller to read.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Six random bytes become twelve hex digits, high half first: 0x3f gives "3f".
std::string temp_name(const fs::path& target) {
  std::uint8_t r[6];
  crypto::random_bytes(r, sizeof r);
  static const char hex[] = "0123456789abcdef";
  std::string suffix;
  for (auto b : r) {
    suffix += hex[b >> 4];
    suffix += hex[b & 15];
  }
  return "." + target.filename().string() + ".tmp-" + suffix;
}

}  // namespace

util::Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; a permission error, for one, is a failure.
    if (errno == ENOENT) return std::optional<std::string>{};
    return util::err(sys_text());
  }
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      std::string text = sys_text();
      ::close(fd);
      return util::err(text);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

util::Status write_file_atomically(const fs::path& path, std::string_view data,
                                   const HalfWrittenHook& half_written) {
  const fs::path dir = path.parent_path();
  const fs::path temp = dir / temp_name(path);
  // The temporary file shares the target's folder because rename cannot cross file systems. O_EXCL
  // makes an already existing name an error instead of reusing that file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return util::err(sys_text());

  // The argument is evaluated before the body runs, so sys_text() captures errno ahead of close
  // and unlink. Use this only while fd is open.
  auto fail = [&](std::string text) -> util::Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return util::err(std::move(text));
  };
  // Five bytes are written as two, then three, with the hook in between; empty data gives two
  // empty writes.
  const std::size_t half = data.size() / 2;
  if (!write_all(fd, data.data(), half)) return fail(sys_text());
  if (half_written) half_written();
  if (!write_all(fd, data.data() + half, data.size() - half)) return fail(sys_text());
  if (::fsync(fd) != 0) return fail(sys_text());
  // fail is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    std::string text = sys_text();
    ::unlink(temp.c_str());
    return util::err(text);
  }
  // Up to this call the old file is untouched, so every earlier failure leaves it as it was.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = sys_text();
    ::unlink(temp.c_str());
    return util::err(text);
  }
  // The rename is durable only once the folder entry is on disk.
  int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace plugins::vault
