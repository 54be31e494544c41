// The secret-vault plug-in: argument parsing and a worker thread of its own.
// Argon2id and file work must not block the main thread, and commands of one
// page must apply in the order they were sent, so every command is queued to
// one worker that owns the SnapshotStore.
#include "plugins/vault/vault_plugin.h"

#include <mutex>
#include <set>

#include "plugins/vault/snapshot_store.h"
#include "shell/runtime.h"

namespace plugins {
namespace {

using shell::json;
using vault::SnapshotStore;

util::Error invalid_arg(const std::string& command, const std::string& key, const std::string& cause) {
  return util::err("invalid args `" + key + "` for command `" + command + "`: " + cause);
}
util::Error missing_key(const std::string& command, const std::string& key) {
  return invalid_arg(command, key, "command " + command + " missing required key " + key);
}

// A required text argument, moved out of the request.
util::Result<std::string> take_text(json& args, const std::string& command, const std::string& key) {
  if (!args.is_object() || !args.contains(key)) return missing_key(command, key);
  json& v = args[key];
  if (!v.is_string()) return invalid_arg(command, key, "expected a string");
  return std::move(v.get_ref<std::string&>());
}

// A required array of byte values (integers 0 to 255).
util::Result<crypto::SecretBytes> take_bytes(json& args, const std::string& command,
                                             const std::string& key) {
  if (!args.is_object() || !args.contains(key)) return missing_key(command, key);
  const json& v = args[key];
  if (!v.is_array()) return invalid_arg(command, key, "expected an array of bytes");
  crypto::SecretBytes out;
  out.reserve(v.size());
  for (const json& b : v) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return invalid_arg(command, key, "expected an array of bytes");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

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
    auto requested = take_text(call.args, cmd, "path");
    if (!requested) return std::move(requested).take_error();
    if (!app_dir) return util::err(app_dir.error());
    auto path = vault::resolve_vault_path(*requested, *app_dir);
    if (!path) return std::move(path).take_error();

    if (cmd == "initialize") {
      auto password = take_text(call.args, cmd, "password");
      if (!password) return std::move(password).take_error();
      crypto::SecretString secret(password->begin(), password->end());
      crypto::wipe(*password);
      return null_or(store_.initialize(*path, std::move(secret)));
    }
    if (cmd == "save") return null_or(store_.save(*path));

    auto client = take_text(call.args, cmd, "client");
    if (!client) return std::move(client).take_error();
    if (cmd == "load_client") return null_or(store_.load_client(*path, *client));
    if (cmd == "create_client") return null_or(store_.create_client(*path, *client));

    auto key = take_text(call.args, cmd, "key");
    if (!key) return std::move(key).take_error();
    if (cmd == "save_store_record") {
      auto value = take_bytes(call.args, cmd, "value");
      if (!value) return std::move(value).take_error();
      // The request's own copy of the value is cleared too.
      call.args["value"] = json::array();
      return null_or(store_.save_record(*path, *client, *key, std::move(*value)));
    }
    // get_store_record
    auto record = store_.get_record(*path, *client, *key);
    if (!record) return std::move(record).take_error();
    if (!record->has_value()) return json(nullptr);
    return bytes_to_json(**record);
  }

  static util::Result<json> null_or(util::Status s) {
    if (!s.ok()) return std::move(s).take_error();
    return json(nullptr);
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
