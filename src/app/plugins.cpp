#include "app/plugins.h"

#include "plugins/dialog/dialog_plugin.h"

namespace app {

std::vector<std::unique_ptr<shell::Plugin>> make_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  out.push_back(plugins::make_dialog_plugin());
  return out;
}

}  // namespace app
