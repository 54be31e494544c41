#include "sync/config_file.h"

#include <system_error>

#include "crypto/envelope.h"
#include "sync/pairing.h"
#include "sync/record_json.h"
#include "sync/state.h"
#include "util/file_io.h"
#include "wire/utf8.h"

namespace devsync {

util::Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                   const util::WriteHooks& hooks) {
  // The content is encrypted, but it is still the group's key and
  // credentials: readable by the owner only.
  if (auto failed = util::replace_file(target.string(), contents, hooks, util::FileAccess::OwnerOnly)) {
    return util::err(failed->code != 0 ? util::os_message(failed->code) : failed->cause);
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
  PEMBRIX_TRY(text, util::read_file((app_data_dir / kSyncConfigFileName).string(), util::OsText::Plain));
  if (!wire::check_utf8(*text)) return util::err("stream did not contain valid UTF-8");
  PEMBRIX_TRY(plain, crypto::decrypt_data(*text));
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

util::Status write_sync_config(const std::filesystem::path& app_data_dir, std::string_view sealed,
                               const util::WriteHooks& hooks) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return util::err(ec.message());
  return write_file_atomically(app_data_dir / kSyncConfigFileName, sealed, hooks);
}

util::Status sync_save_config(const std::filesystem::path& app_data_dir) {
  PEMBRIX_TRY(sealed, seal_sync_config());
  return write_sync_config(app_data_dir, *sealed);
}

util::Result<std::string> sync_generate_qr(const Clock& clock) {
  auto config = SYNC_CONFIG.get();
  if (!config) return util::err("Sync not configured");
  return encode_pairing_code(pairing_data_for(*config, clock));
}

}  // namespace devsync
