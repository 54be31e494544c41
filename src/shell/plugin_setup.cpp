/*
 * Adds the built-in plug-ins to the dispatcher, then sets up the given ones in order, adding each
 * only after its setup succeeds. On a failure, those added earlier stay in the dispatcher.
 */
#include "shell/plugin_setup.h"

#include "shell/builtins.h"

namespace shell {

util::Status set_up_plugins(Dispatcher& dispatcher, const ApplicationContext& context, const AppHandle& app,
                            std::function<WindowOps*()> window, std::vector<std::unique_ptr<Plugin>> plugins) {
  for (auto& builtin : make_builtin_plugins(context, std::move(window))) dispatcher.add_plugin(std::move(builtin));
  const auto& settings = context.config.plugin_settings;
  for (auto& plugin : plugins) {
    const std::string name = plugin->name();
    PluginSetup setup;
    setup.app = app;
    // Settings that are no object, or lack this name, give null.
    setup.settings = settings.is_object() && settings.contains(name) ? settings.at(name) : json();
    if (auto s = plugin->setup(setup); !s) return util::err(name + ": " + s.error());
    dispatcher.add_plugin(std::shared_ptr<Plugin>(std::move(plugin)));
  }
  return {};
}

}  // namespace shell
