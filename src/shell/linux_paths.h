// The Linux path resolver. Everything of the program's own lives in one
// folder, $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>),
// created with mode 0700 the first time it is asked for.
#pragma once

#include <memory>
#include <string>

#include "shell/ipc.h"

namespace shell {

std::shared_ptr<const PathResolver> make_linux_path_resolver(std::string identifier);

}  // namespace shell
