// A harness for the SQL plug-in: a data directory of its own, a path
// resolver pointing at it, and calls whose answers are caught by the
// responder's sink and waited for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/plugin.h"
#include "support/fake_paths.h"
#include "support/temp_dir.h"

namespace plugins::sql::testing {

using shell::json;

using testing_support::FakePaths;
using testing_support::TempDir;

struct Answer {
  bool ok = false;
  json value;
  std::thread::id thread;  // where the responder was called
};

// Sends one command; the future holds the answer once the responder fires.
inline std::future<Answer> send(shell::Plugin& plugin, const shell::AppHandle& app, std::string command, json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::PluginCall call{std::move(command), std::move(args), {}, app,
                         shell::Responder([promise](bool ok, json value) {
                           promise->set_value(Answer{ok, std::move(value), std::this_thread::get_id()});
                         })};
  plugin.handle(std::move(call));
  return future;
}

inline Answer call(shell::Plugin& plugin, const shell::AppHandle& app, std::string command, json args) {
  return send(plugin, app, std::move(command), std::move(args)).get();
}

}  // namespace plugins::sql::testing
