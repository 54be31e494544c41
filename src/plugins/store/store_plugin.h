// The key-value store plug-in, registered as "store".
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_store_plugin();

}  // namespace plugins
