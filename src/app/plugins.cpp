#include "app/plugins.h"

#include "crypto/envelope.h"
#include "crypto/kdf.h"
#include "db/migrations.h"
#include "db/program_database.h"
#include "plugins/biometry/biometry_plugin.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/shell/shell_plugin.h"
#include "plugins/sql/sql_plugin.h"
#include "plugins/store/store_plugin.h"
#include "plugins/vault/vault_plugin.h"

namespace app {

std::vector<std::unique_ptr<shell::Plugin>> make_plugins(bool automation) {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  // decrypt_data in the program database's SQL: a list decrypts its fields
  // on the database's thread while its rows are read, with the texts and
  // failures of the command of that name. One statement's fields share one
  // copy of the key and one cipher context, wiped when the statement ends.
  plugins::SqlFunctions functions = {{"decrypt_data", [] {
                                        auto run = std::make_shared<crypto::DecryptionRun>();
                                        return db::TextFunction([run](std::string_view ciphertext) {
                                          return run->decrypt(ciphertext);
                                        });
                                      }}};
  const std::string url = "sqlite:" + std::string(db::kProgramDatabaseFile);
  out.push_back(plugins::make_sql_plugin(url, db::migrations(), db::list_indexes(), std::move(functions)));
  out.push_back(plugins::make_shell_plugin());
  out.push_back(plugins::make_store_plugin());
  out.push_back(plugins::make_fs_plugin());
  // In automation mode the dialogs and the biometry answer from script files
  // instead of the desktop; the choice is made here, once.
  out.push_back(plugins::make_dialog_plugin(automation ? plugins::make_scripted_dialogs() : plugins::make_gtk_dialogs()));
  out.push_back(plugins::make_opener_plugin());
  out.push_back(plugins::make_biometry_plugin(automation ? plugins::make_scripted_biometry()
                                                        : plugins::make_system_biometry()));
  out.push_back(plugins::make_vault_plugin(crypto::vault_password_hasher()));
  return out;
}

}  // namespace app
