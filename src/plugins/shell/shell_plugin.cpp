// open {path, with?} -> null: a web, mail or phone address handed to the
// desktop's opener; any other address, and "with", are refused. Every other
// command of the shell plug-in's set is refused as not supported.
#include "plugins/shell/shell_plugin.h"

#include "shell/args.h"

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
    call.responder.answer_status(open(call));
  }

 private:
  util::Status open(const shell::PluginCall& call) {
    const shell::Args args(call);
    PEMBRIX_TRY(path, args.text("path"));
    const std::string& target = *path;
    auto with = args.optional_value("with");
    if (!with || *with != nullptr) return util::err("opening with a chosen program is not supported");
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
