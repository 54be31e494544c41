// Whole-file reads and crash-safe whole-file replacement for vault files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace plugins::vault {

// The file's bytes, or none when it does not exist; other failures give the
// system's text.
util::Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Test seam: called once half of the data has reached the temporary file.
using HalfWrittenHook = std::function<void()>;

// Replaces `path` with `data`: writes a temporary file with mode 0600 in the
// same folder, flushes it to disk, renames it over `path` and flushes the
// folder. A crash at any point leaves either the old or the new file under
// `path`. Errors give the system's text.
util::Status write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                   const HalfWrittenHook& half_written = {});

}  // namespace plugins::vault
