// The "fs" plug-in: file work blocks, so every call runs on the async run
// time and answers from there.
#include "plugins/fs/fs_plugin.h"

#include "plugins/fs/fs_commands.h"
#include "shell/runtime.h"

namespace plugins {
namespace {

class FsPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "fs"; }
  void handle(shell::PluginCall call) override {
    shell::spawn([call = std::move(call)] {
      call.responder.answer_result(run_fs_command(call.command, call.args, call.scopes, call.app));
    });
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace plugins
