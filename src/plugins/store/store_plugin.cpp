// The "store" plug-in: commands run one after another on a thread of the
// plug-in's own, so a save never blocks the main thread and a `set` followed
// by a `save` is applied in that order.
#include "plugins/store/store_plugin.h"

#include <functional>

#include "plugins/store/store_registry.h"
#include "shell/runtime.h"

namespace plugins {
namespace {

class StorePlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "store"; }
  void handle(shell::PluginCall call) override {
    worker_.post([this, call = std::move(call)] {
      call.responder.answer_result(registry_.run(call.command, call.args, call.app));
    });
  }

 private:
  StoreRegistry registry_;  // used only on the worker's thread
  shell::SerialWorker worker_;     // last: joined before the registry goes away
};

}  // namespace

std::unique_ptr<shell::Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace plugins
