#include "app/plugins.h"

#include "crypto/kdf.h"
#include "plugins/biometry/biometry_plugin.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/store/store_plugin.h"
#include "plugins/vault/vault_plugin.h"

namespace app {

std::vector<std::unique_ptr<shell::Plugin>> make_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  out.push_back(plugins::make_store_plugin());
  out.push_back(plugins::make_fs_plugin());
  out.push_back(plugins::make_dialog_plugin());
  out.push_back(plugins::make_biometry_plugin());
  out.push_back(plugins::make_vault_plugin(crypto::vault_password_hasher()));
  return out;
}

}  // namespace app
