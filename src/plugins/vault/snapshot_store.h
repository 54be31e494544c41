// The open snapshots of the secret vault, keyed by file path, and the
// operations on them. Not thread-safe: the plug-in runs every operation on
// its one worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "crypto/vault_snapshot.h"
#include "util/file_io.h"
#include "util/result.h"

namespace plugins::vault {

using PasswordHasher = std::function<std::array<std::uint8_t, 32>(std::string_view)>;

// The snapshot file path a request may use: an absolute path whose folder is
// the application data directory or lies below it (links resolved).
util::Result<std::filesystem::path> resolve_vault_path(std::string_view requested,
                                                       const std::filesystem::path& app_data_dir);

class SnapshotStore {
 public:
  explicit SnapshotStore(PasswordHasher hash) : hash_(std::move(hash)) {}

  // Opens the file at `path` with the key of `password` (wiped before this
  // returns); a missing file opens empty. Replaces any snapshot open there.
  util::Status initialize(const std::filesystem::path& path, crypto::SecretString password);
  util::Status load_client(const std::filesystem::path& path, const std::string& client);
  util::Status create_client(const std::filesystem::path& path, const std::string& client);
  util::Status save_record(const std::filesystem::path& path, const std::string& client,
                           const std::string& key, crypto::SecretBytes value);
  util::Result<std::optional<crypto::SecretBytes>> get_record(const std::filesystem::path& path,
                                                              const std::string& client,
                                                              const std::string& key);
  // Writes the snapshot through the crash-safe writer, owner-only; `hooks`
  // is the writer's fault-injection seam.
  util::Status save(const std::filesystem::path& path, const util::WriteHooks& hooks = {});

  bool is_open(const std::filesystem::path& path) const { return open_.count(path.string()) > 0; }

 private:
  struct Snapshot {
    crypto::GuardedBuffer key;        // the file key, in guarded memory
    crypto::VaultContents contents;   // record values in wiping buffers
    std::set<std::string> usable;     // clients loaded or created since opening
  };
  util::Result<Snapshot*> find(const std::filesystem::path& path);
  util::Result<crypto::VaultClient*> usable_client(const std::filesystem::path& path,
                                                   const std::string& client);

  PasswordHasher hash_;
  std::map<std::string, Snapshot> open_;
};

}  // namespace plugins::vault
