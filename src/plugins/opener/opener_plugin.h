// The opener plug-in, registered as "opener": open_url for web, mail and
// phone addresses within the plug-in's URL scope, open_path for files within
// the command's path scope, both handed to the desktop's opener.
#pragma once

#include <memory>

#include "plugins/support/launch.h"
#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_opener_plugin(Launcher launcher = launch_detached);

}  // namespace plugins
