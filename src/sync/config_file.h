// The encrypted sync configuration file "sync-config.enc" in the application
// data directory, and the commands around it. The content is exactly the
// envelope text of the configuration's compact JSON: no header, no line
// break. It is replaced atomically (a temporary file in the same folder,
// flushed, then renamed over it), so a crash mid-save leaves either the old
// or the new configuration, never a torn one that loses the group key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sync/clock.h"
#include "util/file_io.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::string_view kSyncConfigFileName = "sync-config.enc";

// Whether the file system gives metadata for the file (any failure: false).
bool sync_config_exists(const std::filesystem::path& app_data_dir);

// false when there is no file; otherwise reads, decrypts and parses it, puts
// it into SYNC_CONFIG, sets SYNC_STATE to Disconnected and answers true.
// Errors: the read error's text (also for content that is not UTF-8), the
// envelope's texts ("Vault is locked", ...), "Failed to parse sync config:
// <error>". On an error neither slot changes.
util::Result<bool> sync_load_config(const std::filesystem::path& app_data_dir);

// Encrypts the configuration in SYNC_CONFIG and writes it. Errors: "Sync not
// configured", the envelope's texts, the system's text of a failed directory
// creation or write. No file is touched before encryption has succeeded.
util::Status sync_save_config(const std::filesystem::path& app_data_dir);
// Its two halves, for callers that resolve the directory in between:
// a copy of the slot's configuration as its envelope text ("Sync not
// configured", the envelope's texts), then the directory and the file.
util::Result<std::string> seal_sync_config();
util::Status write_sync_config(const std::filesystem::path& app_data_dir, std::string_view sealed,
                               const util::WriteHooks& hooks = {});

// A pairing code for the configuration in SYNC_CONFIG, valid for 300
// seconds. Errors: "Sync not configured", "Failed to serialize pairing
// data: <error>".
util::Result<std::string> sync_generate_qr(const Clock& clock = system_clock());

// Replaces `target` with `contents` through the host's crash-safe writer,
// readable by the owner only. Errors are the system's text alone.
util::Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                   const util::WriteHooks& hooks = {});

}  // namespace devsync
