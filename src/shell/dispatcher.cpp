#include "shell/dispatcher.h"

namespace shell {

void Dispatcher::add_plugin(std::shared_ptr<Plugin> plugin) {
  auto name = plugin->name();
  plugins_[name] = std::move(plugin);
}

Plugin* Dispatcher::plugin(const std::string& name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second.get();
}

void Dispatcher::page_loaded() const {
  for (const auto& [name, plugin] : plugins_) plugin->page_loaded();
}

void Dispatcher::dispatch(IpcRequest request, bool local_origin) const {
  if (request.command.rfind("plugin:", 0) != 0) {
    if (!handler_ || !handler_(request)) {
      request.responder.reject_text("Command " + request.command + " not found");
    }
    return;
  }
  auto checked = check_plugin_command(*access_, request.command, request.window_label, request.webview_label,
                                      local_origin);
  if (!checked) {
    request.responder.reject_text(checked.error());
    return;
  }
  Plugin* target = plugin(checked->plugin);
  if (target == nullptr) {
    request.responder.reject_text("plugin " + checked->plugin + " not found");
    return;
  }
  PluginCall call{checked->command,
                  request.args ? std::move(*request.args) : json::object(),
                  std::move(checked->scopes),
                  request.app,
                  request.responder};
  target->handle(std::move(call));
}

}  // namespace shell
