/*
 * Looks up a request's command by exact name in one table and runs it, either on the calling
 * thread or as a spawned task. Both ways go through run_glue, which turns the command's result
 * into a resolve or a reject on the request's responder.
 */
#include "app/handle_command.h"

#include <memory>
#include <unordered_map>

#include "app/command.h"
#include "shell/dispatcher.h"
#include "shell/runtime.h"

namespace app {
namespace {

using Table = std::unordered_map<std::string, Command>;

const Table& table() {
  static const Table t = [] {
    Table out;
    for (auto group : {vault_commands, sync_commands, cloud_commands}) {
      // emplace keeps the first entry for a name, so a duplicate in a later group is dropped
      // silently.
      for (auto& c : group()) out.emplace(c.name, std::move(c));
    }
    return out;
  }();
  return t;
}

// Also the body of an asynchronous command's task, where nothing above it
// would catch what escapes.
void run_glue(const Command& command, const shell::IpcRequest& request) {
  shell::run_guarded(request.command, request.responder, [&] {
    Args args(request.command, &request.args, &request.app);
    auto result = command.run(args);
    if (result.ok()) {
      request.responder.resolve(std::move(result).value());
    } else {
      request.responder.reject_text(result.error());
    }
  });
}

}  // namespace

bool handle_command(shell::IpcRequest& request) {
  auto it = table().find(request.command);
  if (it == table().end()) return false;
  const Command& command = it->second;
  if (command.runs == Runs::Inline) {
    run_glue(command, request);
  } else {
    // The task can outlive the caller's request, so it takes shared ownership of the moved
    // contents. Capturing command by reference is enough because the static table does not change
    // once built.
    auto owned = std::make_shared<shell::IpcRequest>(std::move(request));
    auto task = [&command, owned] { run_glue(command, *owned); };
    if (command.runs == Runs::AsyncWaits) {
      shell::spawn_waiting(std::move(task));
    } else {
      shell::spawn(std::move(task));
    }
  }
  return true;
}

}  // namespace app
