/*
 * Keeps the plug-ins in a map by name and runs the handler or plug-in under run_guarded, so an
 * exception there becomes a rejection. The map has no lock, so add_plugin must not overlap
 * dispatch or page_loaded.
 */
#include "shell/dispatcher.h"

#include <exception>

namespace shell {

void run_guarded(const std::string& command, const Responder& responder, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    responder.reject_text("Command " + command + " failed: " + e.what());
  } catch (...) {
    responder.reject_text("Command " + command + " failed");
  }
}

void Dispatcher::add_plugin(std::shared_ptr<Plugin> plugin) {
  auto name = plugin->name();
  // A later plug-in of the same name replaces the earlier one.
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
    // The handler may move the request into a task; keep what answers it.
    const std::string command = request.command;
    const Responder responder = request.responder;
    bool handled = true;  // a handler that throws has taken the request on
    // With an empty handler_, handled becomes false and the request is refused as not found.
    run_guarded(command, responder, [&] { handled = handler_ && handler_(request); });
    if (!handled) responder.reject_text("Command " + command + " not found");
    return;
  }
  // Checked before the lookup, so an ungranted command gets the same refusal whether or not its
  // plug-in exists.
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
  // The call is moved into handle, so this copy answers if it throws.
  const Responder responder = request.responder;
  // Absent args become {}; request.command is not moved, as run_guarded still needs it.
  PluginCall call{checked->command,
                  request.args ? std::move(*request.args) : json::object(),
                  std::move(checked->scopes),
                  request.app,
                  request.responder};
  run_guarded(request.command, responder, [&] { target->handle(std::move(call)); });
}

}  // namespace shell
