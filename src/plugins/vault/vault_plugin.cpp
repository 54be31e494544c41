// The secret-vault plug-in: argument parsing and a worker thread of its own.
// Argon2id and file work must not block the main thread, and commands of one
// page must apply in the order they were sent, so every command is queued to
// one worker that owns the SnapshotStore.
#include "plugins/vault/vault_plugin.h"

#include <mutex>
#include <set>

#include "plugins/vault/snapshot_store.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace plugins {
namespace {

using shell::json;
using vault::SnapshotStore;

json bytes_to_json(const crypto::SecretBytes& bytes) {
  json out = json::array();
  for (std::uint8_t b : bytes) out.push_back(b);
  return out;
}

class VaultPlugin final : public shell::Plugin {
 public:
  explicit VaultPlugin(vault::PasswordHasher hash) : store_(std::move(hash)) {}

  std::string name() const override { return "vault"; }

  void handle(shell::PluginCall call) override {
    static const std::set<std::string> kCommands = {
        "initialize", "load_client", "create_client", "save_store_record",
        "get_store_record", "save", "save_secret", "execute_procedure"};
    if (kCommands.count(call.command) == 0) {
      shell::reject_unknown_command(call, name());
      return;
    }
    // The directory is resolved here, on the main thread, since the path
    // resolver is the shell's and not meant to be shared with our worker.
    util::Result<std::filesystem::path> app_dir = util::err("Failed to get app data dir");
    if (call.app.paths) app_dir = call.app.paths->app_data_dir();
    // The worker is destroyed (and drained) before the store it uses.
    worker_.post([this, call = std::move(call), app_dir = std::move(app_dir)]() mutable {
      auto result = run(call, app_dir);
      if (result.ok()) {
        call.responder.resolve(std::move(result).value());
      } else {
        call.responder.reject_text(result.error());
      }
    });
  }

 private:
  util::Result<json> run(shell::PluginCall& call,
                         const util::Result<std::filesystem::path>& app_dir) {
    const std::string& cmd = call.command;
    if (cmd == "save_secret" || cmd == "execute_procedure") {
      return util::err("Not supported by this vault: " + cmd);
    }
    shell::Args args(call);
    PEMBRIX_TRY(requested, args.take_text("path"));
    if (!app_dir) return util::err(app_dir.error());
    PEMBRIX_TRY(path, vault::resolve_vault_path(*requested, *app_dir));

    if (cmd == "initialize") {
      PEMBRIX_TRY(password, args.take_text("password"));
      crypto::SecretString secret(password->begin(), password->end());
      crypto::wipe(*password);
      return shell::null_or_error(store_.initialize(*path, std::move(secret)));
    }
    if (cmd == "save") return shell::null_or_error(store_.save(*path));

    PEMBRIX_TRY(client, args.take_text("client"));
    if (cmd == "load_client") return shell::null_or_error(store_.load_client(*path, *client));
    if (cmd == "create_client") return shell::null_or_error(store_.create_client(*path, *client));

    PEMBRIX_TRY(key, args.take_text("key"));
    if (cmd == "save_store_record") {
      PEMBRIX_TRY(value, args.bytes<crypto::SecretBytes>("value"));
      // The request's own copy of the value is cleared too.
      call.args["value"] = json::array();
      return shell::null_or_error(store_.save_record(*path, *client, *key, std::move(*value)));
    }
    // get_store_record
    PEMBRIX_TRY(record, store_.get_record(*path, *client, *key));
    if (!record->has_value()) return json(nullptr);
    return bytes_to_json(**record);
  }

  SnapshotStore store_;  // touched only on the worker thread
  shell::SerialWorker worker_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_vault_plugin(
    std::function<std::array<uint8_t, 32>(std::string_view password)> hash_password) {
  return std::make_unique<VaultPlugin>(std::move(hash_password));
}

}  // namespace plugins
