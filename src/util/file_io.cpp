// POSIX file work behind the host's file commands; see file_io.h for the
// guarantees. Every failure is reported as the errno text of the step that
// failed, never thrown.
#include "util/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace util {
namespace {

namespace stdfs = std::filesystem;

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and answers errno of a failed close (0 on success). A close
  // can report a write error that a network file system deferred.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

ssize_t write_some(const WriteHooks& hooks, int fd, const char* data, std::size_t size) {
  if (hooks.write) return hooks.write(fd, data, size);
  return ::write(fd, data, size);
}

// Writes all bytes; answers errno of the failure or 0.
int write_all(const WriteHooks& hooks, int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write_some(hooks, fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(const WriteHooks& hooks, int fd) {
  int rc = hooks.sync ? hooks.sync(fd) : ::fsync(fd);
  return rc == 0 ? 0 : errno;
}

constexpr std::size_t kSuffixLength = 12;

std::string random_suffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> hex(0, 15);
  std::string s;
  for (std::size_t i = 0; i < kSuffixLength; ++i) s.push_back("0123456789abcdef"[hex(rd)]);
  return s;
}

// ".<name>.tmp-": what the temporary files of one target begin with. File
// names are limited to 255 bytes, so a long target name is shortened.
std::string temp_prefix_for(const stdfs::path& target) {
  std::string name = target.filename().string();
  if (name.size() > 200) name.resize(200);
  return "." + name + ".tmp-";
}

// A name beside the target that no other writer uses.
std::string temp_path_for(const stdfs::path& target) {
  return (target.parent_path() / (temp_prefix_for(target) + random_suffix())).string();
}

bool is_temp_name_of(std::string_view file, std::string_view prefix) {
  if (file.size() != prefix.size() + kSuffixLength || file.substr(0, prefix.size()) != prefix) return false;
  for (char c : file.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A writer holds an exclusive lock on its temporary file from its creation
// until it is renamed or removed; a lock ends with its process. This mutex
// keeps a clearing in this process from finding a file created but not yet
// locked.
std::mutex& temp_lock_mutex() {
  static std::mutex m;
  return m;
}

WriteFailure failure(WriteFailure::Stage stage, int code) { return WriteFailure{stage, os_error(code), code}; }

// Follows a symbolic link at `path`, so that the file it names is replaced
// and the link itself survives.
stdfs::path resolve_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    stdfs::path real = stdfs::weakly_canonical(path, ec);
    if (!ec) return real;
  }
  return stdfs::path(path);
}

}  // namespace

std::string os_message(int code) { return std::error_code(code, std::system_category()).message(); }

std::string os_error(int code) { return os_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string os_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error(ec.value());
  }
  return ec.message();
}

std::optional<std::string> path_problem(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string("path must not contain NUL bytes");
  if (path.empty() || path.front() != '/') return std::string("path must be absolute");
  return std::nullopt;
}

util::Result<std::string> read_file(const std::string& path, OsText wording) {
  auto failed = [wording](int code) { return util::err(wording == OsText::Plain ? os_message(code) : os_error(code)); };
  if (auto problem = path_problem(path)) return util::err(*problem);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failed(errno);
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

util::Result<std::optional<std::string>> read_file_if_exists(const std::string& path) {
  struct stat st {};
  if (path_problem(path) == std::nullopt && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return std::optional<std::string>{};
  }
  PEMBRIX_TRY(content, read_file(path));
  return std::optional<std::string>(std::move(*content));
}

std::optional<std::string> create_directories(const std::string& dir) {
  if (auto problem = path_problem(dir)) return problem;
  // An existing non-directory is "File exists", as mkdir words it.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return os_error(EEXIST);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return os_error(ec);
  return std::nullopt;
}

std::optional<std::string> create_owner_only_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  ::close(fd);
  return std::nullopt;
}

std::optional<WriteFailure> replace_file(const std::string& path, std::string_view bytes,
                                         const WriteHooks& hooks, FileAccess access) {
  using Stage = WriteFailure::Stage;
  if (auto problem = path_problem(path)) return WriteFailure{Stage::Open, *problem};
  const stdfs::path target = resolve_target(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return failure(Stage::Open, EISDIR);

  // Refuse what opening the target for writing would refuse, so that the
  // replacement does not get round a directory or a read-only file.
  const bool owner_only = access == FileAccess::OwnerOnly;
  mode_t mode = access == FileAccess::Usual ? 0666 : 0600;
  bool keep_mode = access != FileAccess::Usual;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failure(Stage::Open, EISDIR);
    if (::access(target.c_str(), W_OK) != 0) return failure(Stage::Open, errno);
    if (!owner_only) {
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
  } else if (errno != ENOENT) {
    return failure(Stage::Open, errno);
  }

  std::string temp;
  int raw = -1;
  std::unique_lock creating(temp_lock_mutex());
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_path_for(target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) return failure(Stage::Open, errno);
  }
  if (raw < 0) return failure(Stage::Open, EEXIST);
  Fd fd(raw);
  // The lock marks the file as being written (see remove_abandoned_temp_files);
  // `held` shares it and keeps it past the close below, until the rename.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  Fd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  creating.unlock();
  if (keep_mode) (void)::fchmod(fd.get(), mode);  // open applied the umask

  auto fail_write = [&](int code) {
    ::unlink(temp.c_str());
    return failure(Stage::Write, code);
  };
  if (int e = write_all(hooks, fd.get(), bytes)) return fail_write(e);
  if (int e = sync_fd(hooks, fd.get())) return fail_write(e);
  if (int e = fd.close()) return fail_write(e);
  if (hooks.before_rename) hooks.before_rename();
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_write(errno);

  sync_folder(target.parent_path().string());
  return std::nullopt;
}

std::size_t remove_abandoned_temp_files(const std::string& path) {
  const stdfs::path target = resolve_target(path);
  const std::string prefix = temp_prefix_for(target);
  const std::string dir = target.parent_path().string();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name_of(entry->d_name, prefix)) continue;
    const std::string candidate = dir + "/" + entry->d_name;
    std::lock_guard checking(temp_lock_mutex());
    Fd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {}, named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Locked: a writer, in this process or another, is still at work on it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was checked, not one put under its name meanwhile.
    if (::lstat(candidate.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
      continue;
    }
    if (::unlink(candidate.c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

std::optional<std::string> commit_file(const std::string& temp, const std::string& target) {
  Fd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  const WriteHooks none;
  if (int e = sync_fd(none, fd.get())) return os_error(e);
  if (int e = fd.close()) return os_error(e);
  if (::rename(temp.c_str(), target.c_str()) != 0) return os_error(errno);
  sync_folder(stdfs::path(target).parent_path().string());
  return std::nullopt;
}

void sync_folder(const std::string& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

std::optional<std::string> append_file(const std::string& path, std::string_view bytes) {
  if (auto problem = path_problem(path)) return problem;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error(errno);
  const WriteHooks none;
  if (int e = write_all(none, fd.get(), bytes)) return os_error(e);
  if (int e = sync_fd(none, fd.get())) return os_error(e);
  if (int e = fd.close()) return os_error(e);
  return std::nullopt;
}

}  // namespace util
