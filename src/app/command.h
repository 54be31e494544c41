// The application's command table. Each command group (vault, sync, cloud,
// ...) contributes its commands in a file of its own under commands/, their
// arguments declared through the shell's argument glue; `handle_command`
// dispatches to them by exact name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/args.h"
#include "shell/ipc.h"
#include "util/result.h"

namespace app {

using json = shell::json;
using shell::AppDataDir;
using shell::null_or_error;
using shell::to_json;
using shell::Args;
using shell::OptionalText;
using shell::takes;
using shell::Text;

// Inline: on the thread that handles the call. Async: a task of the run
// time's worker pool. AsyncWaits: a task that waits on the network or on the
// connection lock, on a thread of its own so it never holds a worker.
enum class Runs { Inline, Async, AsyncWaits };

using CommandFn = std::function<util::Result<json>(const Args&)>;

struct Command {
  std::string name;
  Runs runs;
  CommandFn run;
};

using CommandList = std::vector<Command>;

// The command groups; each is defined in commands/<group>.cpp.
CommandList vault_commands();
CommandList sync_commands();
CommandList cloud_commands();

}  // namespace app
