// Plain POSIX file work with the error texts the host reports: whole-file
// reads, directory creation, and replacement of a file through a temporary
// file in the same folder that is flushed and renamed into place, so a crash
// leaves the former file or the new one, never a mixture.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace file_io {

// The system's description of an errno value, in one style for the whole
// host: "No such file or directory (os error 2)".
std::string os_error(int code);
std::string os_error(const std::error_code& ec);

// The checks every path argument of a file operation passes before use: an
// absolute path without NUL bytes (a NUL would silently cut the path short
// at the system call). Answers the reason the path is refused, or nullopt.
std::optional<std::string> path_problem(std::string_view path);

bool is_valid_utf8(std::string_view bytes);
// Replaces each ill-formed sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Reads the whole file (a directory fails with "Is a directory").
util::Result<std::string> read_file(const std::string& path);

// Creates `dir` and every missing parent; an existing directory is success.
// Answers the cause on failure.
std::optional<std::string> create_directories(const std::string& dir);

// Test seams for fault injection; empty members mean the real system calls.
struct WriteHooks {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> sync;
  std::function<void()> before_rename;
};

struct WriteFailure {
  enum class Stage {
    Open,   // the target cannot be created or replaced (no file was touched)
    Write,  // writing, flushing or moving the new content into place failed
  };
  Stage stage;
  std::string cause;
};

// Replaces the file at `path` (absolute) with `bytes`. The content goes to a
// new file beside the target, is flushed to the disk and then renamed over
// the target. A symbolic link at `path` is followed, so the file it points to
// is replaced and the link stays. An existing target keeps its permission
// bits. On failure the former file is unchanged and the temporary file is
// removed; a failed flush is a failure. The parent directory must exist.
std::optional<WriteFailure> replace_file(const std::string& path, std::string_view bytes,
                                         const WriteHooks& hooks = {});

// Appends `bytes` to the file at `path`, creating it when missing, and
// flushes it. Appending cannot be made atomic; a crash may leave a partial
// tail, never a damaged earlier part.
std::optional<std::string> append_file(const std::string& path, std::string_view bytes);

}  // namespace file_io
