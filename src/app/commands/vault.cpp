// Commands of the vault group: the data-encryption key slot and the text
// envelope, the vault and legacy key files, and the machine-bound vault
// password. All run inline; the ones that need the application data
// directory resolve it through the request's application handle.
#include "app/command.h"
#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "crypto/vault_files.h"

namespace app {

CommandList vault_commands() {
  return {
      {"lock_vault", Runs::Inline,
       [](const Args&) -> util::Result<json> {
         crypto::lock_vault();
         return json(nullptr);
       }},
      {"is_vault_unlocked", Runs::Inline,
       [](const Args&) -> util::Result<json> { return json(crypto::is_vault_unlocked()); }},
      {"derive_and_set_encryption_key", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto password = args.text("password");
         if (!password) return std::move(password).take_error();
         auto status = crypto::derive_and_set_encryption_key(*password);
         crypto::wipe(*password);
         return null_or_error(std::move(status));
       }},
      {"set_encryption_key", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto key = args.text("keyBase64");
         if (!key) return std::move(key).take_error();
         auto status = crypto::set_encryption_key(*key);
         crypto::wipe(*key);
         return null_or_error(std::move(status));
       }},
      {"generate_encryption_key", Runs::Inline,
       [](const Args&) -> util::Result<json> { return json(crypto::generate_encryption_key()); }},
      {"encrypt_data", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto plaintext = args.text("plaintext");
         if (!plaintext) return std::move(plaintext).take_error();
         return to_json(crypto::encrypt_data(*plaintext));
       }},
      {"decrypt_data", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto ciphertext = args.text("ciphertext");
         if (!ciphertext) return std::move(ciphertext).take_error();
         return to_json(crypto::decrypt_data(*ciphertext));
       }},
      {"vault_exists", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return json(crypto::vault_exists(*dir));
       }},
      {"vault_file_exists", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto filename = args.text("filename");
         if (!filename) return std::move(filename).take_error();
         // The name is checked before the directory is resolved.
         if (auto ok = crypto::check_vault_filename(*filename); !ok) return std::move(ok).take_error();
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return to_json(crypto::vault_file_exists(*dir, *filename));
       }},
      {"delete_vault_file", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto filename = args.text("filename");
         if (!filename) return std::move(filename).take_error();
         if (auto ok = crypto::check_vault_filename(*filename); !ok) return std::move(ok).take_error();
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return null_or_error(crypto::delete_vault_file(*dir, *filename));
       }},
      {"old_key_exists", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return json(crypto::old_key_exists(*dir));
       }},
      {"read_old_key", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return to_json(crypto::read_old_key(*dir));
       }},
      {"delete_old_key", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return null_or_error(crypto::delete_old_key(*dir));
       }},
      {"get_biometric_vault_password", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return util::err("Failed to get app data dir: " + dir.error());
         const std::string machine_id = crypto::read_machine_id(crypto::default_machine_id_paths());
         return json(crypto::machine_bound_vault_password(*dir, machine_id));
       }},
  };
}

}  // namespace app
