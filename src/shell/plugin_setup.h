// Setting up the plug-ins when the application is built: the same on every
// platform, so it lives apart from the window backends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/plugin.h"
#include "shell/window.h"
#include "util/result.h"

namespace shell {

// Adds the shell's own parts to `dispatcher`, then sets up each of `plugins`
// in the order of registration with its entry of the configuration's plug-in
// settings and adds it, stopping at the first that fails with
// "<plug-in>: <error>". `window` gives the live main window, or null.
util::Status set_up_plugins(Dispatcher& dispatcher, const ApplicationContext& context, const AppHandle& app,
                            std::function<WindowOps*()> window, std::vector<std::unique_ptr<Plugin>> plugins);

}  // namespace shell
