// The async run time: a fixed pool of worker threads running detached tasks.
// Asynchronous commands and plug-in work run here; nobody waits for a task.
#pragma once

#include <functional>

namespace shell {

// Queues `task` on the worker pool. Tasks may run concurrently, in any order.
void spawn(std::function<void()> task);

}  // namespace shell
