// The contract between the application shell and a plug-in. A plug-in is
// registered under its name; the shell checks each "plugin:<name>|<command>"
// request against the capability grants and hands the granted ones, with
// their scopes, to the plug-in's `handle` on the main thread. A plug-in that
// blocks (database, files, key derivation) does its work on threads of its
// own and answers through the responder from there.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc.h"
#include "util/result.h"

namespace shell {

// Allow and deny values of one scope (for example {"path": "$HOME/**"}).
struct ScopeRules {
  std::vector<json> allow;
  std::vector<json> deny;
};

// The scopes a granted call carries: the rules of its grants' scope ids and
// the rules of its plug-in.
struct CallScopes {
  std::vector<ScopeRules> command;
  std::optional<ScopeRules> plugin;
};

struct PluginCall {
  std::string command;  // the part after "|"
  json args;            // JSON arguments (an empty object for a raw body)
  CallScopes scopes;
  AppHandle app;
  Responder responder;
};

// Given to each plug-in once, when the application is built, in the order of
// registration.
struct PluginSetup {
  json settings;  // the plug-in's entry of the configuration's plug-in settings, or null
  AppHandle app;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs at build time, before the window exists; a failure ends start-up
  // with "<name>: <error>".
  virtual util::Status setup(const PluginSetup&) { return {}; }
  // Called on the main thread for every granted command of this plug-in.
  // Must answer the responder exactly once, now or later from any thread.
  virtual void handle(PluginCall call) = 0;
  // Called on the main thread each time the main window commits a page (the
  // first, a reload, a navigation). Whatever the page before left unfinished
  // has no owner any more; its requests already handed over came first.
  virtual void page_loaded() {}
};

// The standard refusal of a command the plug-in does not offer.
inline void reject_unknown_command(const PluginCall& call, const std::string& plugin) {
  call.responder.reject_text("plugin " + plugin + " has no command " + call.command);
}

}  // namespace shell
