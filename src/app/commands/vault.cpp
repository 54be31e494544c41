// Commands of the vault group: the data-encryption key slot and the text
// envelope, the vault and legacy key files, and the machine-bound vault
// password. All run inline; the ones that need the application data
// directory resolve it through the request's application handle.
#include "app/command.h"
#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "crypto/vault_files.h"

namespace app {
namespace {

using std::filesystem::path;

// A vault file name is checked before the directory is resolved, so a bad
// name is refused the same way whatever the handle can resolve.
struct VaultFilename {
  util::Result<std::string> operator()(const Args& args) const {
    auto filename = args.text("filename");
    if (!filename) return filename;
    if (auto ok = crypto::check_vault_filename(*filename); !ok) return std::move(ok).take_error();
    return filename;
  }
};

}  // namespace

CommandList vault_commands() {
  using namespace crypto;
  return {
      {"lock_vault", Runs::Inline, takes().run([] {
         lock_vault();
         return json(nullptr);
       })},
      {"is_vault_unlocked", Runs::Inline, takes().run([] { return json(is_vault_unlocked()); })},
      {"derive_and_set_encryption_key", Runs::Inline,
       takes(Text{"password"}).run([](std::string password) {
         auto status = derive_and_set_encryption_key(password);
         wipe(password);
         return null_or_error(std::move(status));
       })},
      {"set_encryption_key", Runs::Inline,
       takes(Text{"keyBase64"}).run([](std::string key) {
         auto status = set_encryption_key(key);
         wipe(key);
         return null_or_error(std::move(status));
       })},
      {"generate_encryption_key", Runs::Inline, takes().run([] { return json(generate_encryption_key()); })},
      {"encrypt_data", Runs::Inline,
       takes(Text{"plaintext"}).run([](std::string plaintext) { return to_json(encrypt_data(plaintext)); })},
      {"decrypt_data", Runs::Inline,
       takes(Text{"ciphertext"}).run([](std::string ciphertext) { return to_json(decrypt_data(ciphertext)); })},
      {"vault_exists", Runs::Inline, takes(AppDataDir{}).run([](path dir) { return json(vault_exists(dir)); })},
      {"vault_file_exists", Runs::Inline,
       takes(VaultFilename{}, AppDataDir{}).run([](std::string filename, path dir) {
         return to_json(vault_file_exists(dir, filename));
       })},
      {"delete_vault_file", Runs::Inline,
       takes(VaultFilename{}, AppDataDir{}).run([](std::string filename, path dir) {
         return null_or_error(delete_vault_file(dir, filename));
       })},
      {"old_key_exists", Runs::Inline, takes(AppDataDir{}).run([](path dir) { return json(old_key_exists(dir)); })},
      {"read_old_key", Runs::Inline, takes(AppDataDir{}).run([](path dir) { return to_json(read_old_key(dir)); })},
      {"delete_old_key", Runs::Inline,
       takes(AppDataDir{}).run([](path dir) { return null_or_error(delete_old_key(dir)); })},
      {"get_biometric_vault_password", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return util::err("Failed to get app data dir: " + dir.error());
         const std::string machine_id = read_machine_id(default_machine_id_paths());
         return json(machine_bound_vault_password(*dir, machine_id));
       }},
  };
}

}  // namespace app
