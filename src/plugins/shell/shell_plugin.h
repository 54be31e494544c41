// The shell plug-in, registered as "shell". Of its command set only "open"
// exists here; running programs from the page is not offered.
#pragma once

#include <memory>

#include "plugins/support/launch.h"
#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_shell_plugin(Launcher launcher = launch_detached);

}  // namespace plugins
