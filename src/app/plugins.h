// The host plug-ins in their fixed order of registration: SQL (with the
// schema migrations under "sqlite:invoice.db"), shell, key-value store, file
// system, dialog, opener, biometry, secret vault (keyed by the vault
// password hash). With `automation`, dialogs and biometry are the scripted
// stand-ins.
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin.h"

namespace app {

std::vector<std::unique_ptr<shell::Plugin>> make_plugins(bool automation);

}  // namespace app
