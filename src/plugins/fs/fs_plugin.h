// The scoped file-system plug-in, registered as "fs".
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_fs_plugin();

}  // namespace plugins
