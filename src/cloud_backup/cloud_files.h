// The backup-folder commands: plain file operations on absolute paths that
// the interface composes for its backup folder. They hold no state and apply
// no path scope. Writes never leave a half-written file behind: the new
// content is written beside the target, flushed and renamed into place.
#pragma once

#include <optional>
#include <string>

#include "util/file_io.h"
#include "util/result.h"

namespace cloud_backup {

// The lower-case name of the system this program is built for.
std::string cloud_target_os();

// The application's iCloud Drive container; none outside Apple systems.
std::optional<std::string> cloud_ios_icloud_path();

// Creates the directory with every missing parent; an existing directory is
// success. Failure: "Failed to create directory: <error>".
util::Status cloud_mkdir(const std::string& path);

// Whether the metadata of the path (followed through links) can be read.
// Every failure, a relative path included, answers false.
bool cloud_path_exists(const std::string& path);

// The whole file as UTF-8 text. Failure: "Failed to read file: <error>".
util::Result<std::string> cloud_read_text_file(const std::string& path);

// Creates the parent directories ("Failed to create destination directory:
// <error>") and replaces the file with `contents` ("Failed to write file:
// <error>", also when the flush to the disk fails).
util::Status cloud_write_text_file(const std::string& path, const std::string& contents,
                                   const util::WriteHooks& hooks = {});

// Copies `src` over `dest`: "Source file does not exist: <src>" when the
// source's metadata cannot be read, then "Failed to create destination
// directory: <error>", "Failed to read source: <error>", "Failed to open
// destination: <error>", "Failed to write destination: <error>". The source
// is read whole first, so copying a file onto itself leaves it unchanged.
util::Status cloud_copy_file(const std::string& src, const std::string& dest,
                             const util::WriteHooks& hooks = {});

}  // namespace cloud_backup
