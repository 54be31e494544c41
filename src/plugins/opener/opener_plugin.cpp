// Argument and answer forms: open_url {url, with?} -> null; open_path {path,
// with?} -> null; reveal_item_in_dir is not supported. "with" (a chosen
// program) is refused: only the desktop's own opener is ever started. The
// launch is quick (a spawn, not waited on), so calls answer on the main
// thread.
#include "plugins/opener/opener_plugin.h"

#include "plugins/support/path_scope.h"
#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;

bool names_a_program(const json& args) {
  auto it = args.find("with");
  return args.is_object() && it != args.end() && !it->is_null();
}

std::vector<shell::ScopeRules> rule_sets(const shell::CallScopes& scopes) {
  std::vector<shell::ScopeRules> rules = scopes.command;
  if (scopes.plugin) rules.push_back(*scopes.plugin);
  return rules;
}

class OpenerPlugin final : public shell::Plugin {
 public:
  explicit OpenerPlugin(Launcher launcher) : launch_(std::move(launcher)) {}
  std::string name() const override { return "opener"; }

  void handle(shell::PluginCall call) override {
    if (call.command == "open_url") {
      call.responder.answer_status(open_url(call));
    } else if (call.command == "open_path") {
      call.responder.answer_status(open_path(call));
    } else if (call.command == "reveal_item_in_dir") {
      call.responder.reject_text("opener: reveal_item_in_dir is not supported");
    } else {
      shell::reject_unknown_command(call, "opener");
    }
  }

 private:
  util::Status open_url(const shell::PluginCall& call) {
    PEMBRIX_TRY(url, shell::Args(call).text("url"));
    if (names_a_program(call.args)) return util::err("opening with a chosen program is not supported");
    if (!is_openable_url(*url) || !url_allowed(*url, rule_sets(call.scopes))) {
      return util::err("Not allowed to open url " + *url);
    }
    return launch_({kDesktopOpener, *url});
  }

  util::Status open_path(const shell::PluginCall& call) {
    PEMBRIX_TRY(path, shell::Args(call).text("path"));
    if (names_a_program(call.args)) return util::err("opening with a chosen program is not supported");
    auto normalized = normalize_path(*path);
    if (!normalized ||
        !path_allowed(*normalized, rule_sets(call.scopes), resolve_scope_bases(call.app.paths.get()))) {
      return util::err("Not allowed to open path " + *path);
    }
    return launch_({kDesktopOpener, *normalized});
  }

  Launcher launch_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_opener_plugin(Launcher launcher) {
  return std::make_unique<OpenerPlugin>(std::move(launcher));
}

}  // namespace plugins
