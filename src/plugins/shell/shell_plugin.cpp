// open {path, with?} -> null: a web, mail or phone address handed to the
// desktop's opener; any other address, and "with", are refused. Every other
// command of the shell plug-in's set is refused as not supported.
#include "plugins/shell/shell_plugin.h"

namespace plugins {
namespace {

using shell::json;

class ShellPlugin final : public shell::Plugin {
 public:
  explicit ShellPlugin(Launcher launcher) : launch_(std::move(launcher)) {}
  std::string name() const override { return "shell"; }

  void handle(shell::PluginCall call) override {
    if (call.command != "open") {
      call.responder.reject_text("shell: " + call.command + " is not supported");
      return;
    }
    call.responder.answer_status(open(call.args));
  }

 private:
  util::Status open(const json& args) {
    auto it = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || it == args.end()) {
      return util::err("invalid args `path` for command `open`: command open missing required key path");
    }
    if (!it->is_string()) return util::err("invalid args `path` for command `open`: expected a string");
    const std::string& target = it->get_ref<const std::string&>();
    if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
      return util::err("opening with a chosen program is not supported");
    }
    if (!is_openable_url(target)) return util::err("Not allowed to open " + target);
    return launch_({kDesktopOpener, target});
  }

  Launcher launch_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_shell_plugin(Launcher launcher) {
  return std::make_unique<ShellPlugin>(std::move(launcher));
}

}  // namespace plugins
