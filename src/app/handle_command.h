// The application's one IPC command handler: exact, case-sensitive dispatch
// of the application's commands, inline on the calling thread or as a task
// on the async run time.
#pragma once

#include "shell/ipc.h"

namespace app {

// True when the request names an application command (it is then answered,
// now or by its task); false leaves it for the shell to refuse.
bool handle_command(shell::IpcRequest& request);

}  // namespace app
