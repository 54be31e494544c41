// Plain POSIX file work with the error texts the host reports: whole-file
// reads, directory creation, and the host's one crash-safe writer, which
// replaces a file through a temporary file in the same folder that is flushed
// and renamed into place, so a crash leaves the former file or the new one,
// never a mixture. The vault, the store, the file-system plug-in and the
// backup-folder commands all write through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace util {

// The system's description of an errno value, in one style for the whole
// host: "No such file or directory (os error 2)".
std::string os_error(int code);
std::string os_error(const std::error_code& ec);
// The description alone, for groups that word system errors without their
// number (the vault, device sync): "No such file or directory".
std::string os_message(int code);

// How a read words a system error: os_error's form, or os_message's.
enum class OsText { WithNumber, Plain };

// The checks every path argument of a file operation passes before use: an
// absolute path without NUL bytes (a NUL would silently cut the path short
// at the system call). Answers the reason the path is refused, or nullopt.
std::optional<std::string> path_problem(std::string_view path);

// Reads the whole file (a directory fails with "Is a directory").
util::Result<std::string> read_file(const std::string& path, OsText wording = OsText::WithNumber);
// The same, with a missing file answered as none rather than as a failure.
util::Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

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
  int code = 0;  // the errno behind `cause`, 0 when the cause is no system error
};

enum class FileAccess {
  // A new file gets the usual 0666 less the umask; a replaced one keeps its bits.
  Usual,
  // Mode 0600 from the first byte on, whatever the former file had: for
  // secrets, which must never sit in a file others can read.
  OwnerOnly,
  // A new file is 0600; a replaced one keeps its bits, so a mode its owner
  // chose later stands.
  OwnerOnlyWhenNew,
};

// Creates an empty file at `path`, which must not exist yet, readable and
// writable by its owner alone from its first byte: for a file that another
// writer (SQLite) then fills, which would otherwise make it readable by all
// less the umask. Answers the cause on failure.
std::optional<std::string> create_owner_only_file(const std::string& path);

// Replaces the file at `path` (absolute) with `bytes`. The content goes to a
// new file beside the target, is flushed to the disk and then renamed over
// the target. A symbolic link at `path` is followed, so the file it points to
// is replaced and the link stays. An existing target keeps its permission
// bits. On failure the former file is unchanged and the temporary file is
// removed; a failed flush is a failure. The parent directory must exist. The
// temporary file is locked (flock) while it is written, and the lock ends
// with the writer's process.
std::optional<WriteFailure> replace_file(const std::string& path, std::string_view bytes,
                                         const WriteHooks& hooks = {},
                                         FileAccess access = FileAccess::Usual);

// Removes the temporary files that replace_file made for `path` (absolute)
// and that no writer holds any more: those of a writer killed mid-way. Only
// regular files named exactly as replace_file names them (".<name>.tmp-"
// and 12 lower-case hexadecimal digits) beside the target are removed; one
// that a writer of any process is still writing is locked and stays.
// Answers how many it removed; failures only leave files in place.
std::size_t remove_abandoned_temp_files(const std::string& path);

// Moves a finished file that another writer produced (SQLite's VACUUM INTO)
// into place the same way: `temp` is flushed to the disk and renamed over
// `target`, then the folder is flushed. Answers the cause on failure; `temp`
// is then left for the caller.
std::optional<std::string> commit_file(const std::string& temp, const std::string& target);

// Flushes a folder, so that a rename inside it survives a crash too. A
// folder that refuses to be flushed (some file systems do) is not an error:
// the rename has happened either way.
void sync_folder(const std::string& dir);

// Appends `bytes` to the file at `path`, creating it when missing, and
// flushes it. Appending cannot be made atomic; a crash may leave a partial
// tail, never a damaged earlier part.
std::optional<std::string> append_file(const std::string& path, std::string_view bytes);

}  // namespace util
