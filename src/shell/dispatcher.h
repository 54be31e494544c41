// Routes one IPC request: application commands go unchecked to the
// application's handler; "plugin:" commands are checked against the grants,
// then handed to the named plug-in.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/capabilities.h"
#include "shell/ipc.h"
#include "shell/plugin.h"

namespace shell {

// Answers true when it took the request on (and then answers it, now or from
// a task); false leaves the request untouched for the shell to refuse.
using CommandHandler = std::function<bool(IpcRequest&)>;

// Runs one command's body. An exception that escapes it is answered as that
// command's error, "Command <command> failed: <what>", instead of ending the
// program; an answer the body already gave stands.
void run_guarded(const std::string& command, const Responder& responder, const std::function<void()>& body);

class Dispatcher {
 public:
  Dispatcher(const AccessControl* access, CommandHandler handler) : access_(access), handler_(std::move(handler)) {}

  void add_plugin(std::shared_ptr<Plugin> plugin);
  Plugin* plugin(const std::string& name) const;

  // `local_origin` tells whether the request came from a page of the
  // application's own origin in its own web view.
  void dispatch(IpcRequest request, bool local_origin) const;
  // Tells every plug-in that the main window committed a page.
  void page_loaded() const;

 private:
  const AccessControl* access_;
  CommandHandler handler_;
  std::map<std::string, std::shared_ptr<Plugin>> plugins_;
};

}  // namespace shell
