// Snapshot operations. The password is turned into the file key at once and
// wiped; the key lives in guarded memory until the snapshot is replaced or
// the store goes away.
#include "plugins/vault/snapshot_store.h"

#include <exception>

namespace plugins::vault {
namespace {

namespace fs = std::filesystem;

// Keeps decrypted vault snapshots in memory and writes them back on request. initialize derives
// the key, reads the file and enters a snapshot in open_; every other operation looks it up there
// by the path's text, so the same spelling must be used throughout, as resolve_vault_path
// produces. A client must be loaded or created before its records can be reached. Record changes
// stay in memory until save encrypts the contents and replaces the file.
constexpr char kOutsideAppData[] = "Vault path must be inside the application data directory";

// Compares whole path components, not characters: "/data/app" contains "/data/app/x" but not
// "/data/apple". Equal paths count as within.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

util::Result<fs::path> resolve_vault_path(std::string_view requested, const fs::path& app_data_dir) {
  // Normalising first folds inner ".." parts, so "/d/a/../v" is judged as "/d/v". A trailing slash
  // leaves no file name and is refused below.
  const fs::path p = fs::path(requested).lexically_normal();
  // A NUL would cut the path short at the system call, naming another file.
  if (requested.empty() || requested.find('\0') != std::string_view::npos || !p.is_absolute() ||
      !p.has_filename() || p.filename() == "..") {
    return util::err(kOutsideAppData);
  }
  std::error_code ec;
  // Both sides are resolved, because a link within the data directory's own path would otherwise
  // make the component comparison fail. The weak form also accepts trailing folders that do not
  // exist yet.
  const fs::path base = fs::weakly_canonical(app_data_dir, ec);
  if (ec) return util::err(kOutsideAppData);
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  if (ec || !is_within(folder, base)) return util::err(kOutsideAppData);
  return folder / p.filename();
}

util::Status SnapshotStore::initialize(const fs::path& path, crypto::SecretString password) {
  std::array<std::uint8_t, 32> raw{};
  try {
    // The hasher may throw, so the password is wiped both in the handler and after normal
    // completion.
    raw = hash_(std::string_view(password.data(), password.size()));
  } catch (const std::exception& e) {
    crypto::wipe(password.data(), password.size());
    return util::err(std::string("Failed to hash vault password: ") + e.what());
  }
  crypto::wipe(password.data(), password.size());
  auto key = crypto::GuardedBuffer::create(raw.data(), raw.size());
  // The plain copy of the key is wiped before the result of create is checked, so it is also
  // cleared when the guarded buffer could not be made.
  crypto::wipe(raw.data(), raw.size());
  if (!key) return std::move(key).take_error();

  // Whatever was open for this path goes, key and all, even if opening fails:
  // the caller asked for this file with this password.
  open_.erase(path.string());

  auto file = util::read_file_if_exists(path.string());
  if (!file) return util::err("Failed to read vault: " + file.error());
  crypto::VaultContents contents;
  // Without a file the contents stay empty and this still succeeds. If decryption fails, the path
  // is left with no open snapshot, since the earlier one was already erased.
  if (file->has_value()) {
    auto opened = crypto::open_vault(**file, *key);
    if (!opened) return util::err("Failed to open vault: " + opened.error());
    contents = std::move(*opened);
  }
  // emplace does not overwrite an existing entry, so this relies on the erase above. The usable
  // set starts empty: clients found in the file still need load_client.
  open_.emplace(path.string(), Snapshot{std::move(*key), std::move(contents), {}});
  return {};
}

// The pointer refers into open_ and stays valid while other paths are added, but not once
// initialize runs again for this path.
util::Result<SnapshotStore::Snapshot*> SnapshotStore::find(const fs::path& path) {
  auto it = open_.find(path.string());
  if (it == open_.end()) return util::err("Vault is not open: " + path.string());
  return &it->second;
}

util::Status SnapshotStore::load_client(const fs::path& path, const std::string& client) {
  PEMBRIX_TRY(snap, find(path));
  if ((*snap)->contents.clients.count(client) == 0) {
    return util::err("Client not found: " + client);
  }
  (*snap)->usable.insert(client);
  return {};
}

util::Status SnapshotStore::create_client(const fs::path& path, const std::string& client) {
  PEMBRIX_TRY(snap, find(path));
  // The check covers all clients in the contents, so one that is in the file but not yet loaded
  // also counts as existing.
  if ((*snap)->contents.clients.count(client) != 0) {
    return util::err("Client already exists: " + client);
  }
  (*snap)->contents.clients.emplace(client, crypto::VaultClient{});
  (*snap)->usable.insert(client);
  return {};
}

util::Result<crypto::VaultClient*> SnapshotStore::usable_client(const fs::path& path,
                                                                const std::string& client) {
  PEMBRIX_TRY(snap, find(path));
  auto it = (*snap)->contents.clients.find(client);
  // Being present in the contents is not enough: a client read from the file is refused until
  // load_client has marked it usable.
  if ((*snap)->usable.count(client) == 0 || it == (*snap)->contents.clients.end()) {
    return util::err("Client not loaded: " + client);
  }
  return &it->second;
}

// Changes only the snapshot in memory; an existing record under the key is replaced.
util::Status SnapshotStore::save_record(const fs::path& path, const std::string& client,
                                        const std::string& key, crypto::SecretBytes value) {
  PEMBRIX_TRY(c, usable_client(path, client));
  (*c)->records[key] = std::move(value);
  return {};
}

util::Result<std::optional<crypto::SecretBytes>> SnapshotStore::get_record(
    const fs::path& path, const std::string& client, const std::string& key) {
  PEMBRIX_TRY(c, usable_client(path, client));
  auto it = (*c)->records.find(key);
  // A missing record is a success with no value, unlike a client that is not loaded, which is an
  // error. A found record is returned as a copy, so the stored one stays in place.
  if (it == (*c)->records.end()) return std::optional<crypto::SecretBytes>{};
  return std::optional<crypto::SecretBytes>(it->second);
}

util::Status SnapshotStore::save(const fs::path& path, const util::WriteHooks& hooks) {
  PEMBRIX_TRY(snap, find(path));
  // Seals the whole contents, including clients that were never loaded, so saving does not drop
  // them from the file.
  auto sealed = crypto::seal_vault((*snap)->contents, (*snap)->key);
  if (!sealed) return util::err("Failed to save vault: " + sealed.error());
  // The result is set only on failure. The snapshot stays open either way, so a failed save can be
  // tried again.
  auto failed = util::replace_file(path.string(), *sealed, hooks, util::FileAccess::OwnerOnly);
  if (failed) {
    // The vault words system errors without their number.
    const std::string cause = failed->code != 0 ? util::os_message(failed->code) : failed->cause;
    return util::err("Failed to save vault: " + cause);
  }
  return {};
}

}  // namespace plugins::vault
