// Calling a plug-in as the shell does and waiting for its one answer.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "shell/plugin.h"

namespace testing_support {

struct Answer {
  bool ok = false;
  shell::json value;
};

// Hands `command` with `args` to `plugin` and waits for the responder, which
// the plug-in may call at once or later from another thread.
inline Answer call_plugin(shell::Plugin& plugin, const std::string& command, shell::json args,
                          shell::AppHandle app = {}) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answered = done->get_future();
  plugin.handle(shell::PluginCall{command, std::move(args), {}, std::move(app),
                                  shell::Responder([done](bool ok, shell::json v) {
                                    done->set_value({ok, std::move(v)});
                                  })});
  return answered.get();
}

}  // namespace testing_support
