// The shell's own parts that the page reaches like plug-ins: "app" (names and
// version), "path" (base directories), "window" (the main window) and the
// granted groups this platform does not offer (answered "not supported").
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/window.h"

namespace shell {

// `window` gives the live main window, or null before it exists.
std::vector<std::shared_ptr<Plugin>> make_builtin_plugins(const ApplicationContext& context,
                                                          std::function<WindowOps*()> window);

}  // namespace shell
