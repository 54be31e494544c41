// The async run time: a fixed pool of worker threads running detached tasks.
// Asynchronous commands and plug-in work run here; nobody waits for a task.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

// Queues `task` on the worker pool. Tasks may run concurrently, in any order.
void spawn(std::function<void()> task);

// Runs `task` on a thread of its own, outside the worker pool: for a task
// that waits on the network, or on a lock that others hold across such
// waits. While it waits it holds none of the pool's workers, so the other
// tasks are never starved by it.
void spawn_waiting(std::function<void()> task);

// One thread of its own running posted tasks strictly in the order they were
// posted: for a plug-in whose requests must not overtake each other (one
// database connection, one store registry, one vault). Destruction runs
// everything already posted, then joins the thread.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace shell
