/*
 * Runs tasks off the caller's thread, on shared workers, on a new thread per task, or on one
 * serial thread. Both queues follow one pattern: push under the mutex, notify after releasing it,
 * then take the front under the mutex and run it outside. Tasks must not throw, since an exception
 * leaving a thread's function terminates the process.
 */
#include "shell/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {
namespace {

class WorkerPool {
 public:
  WorkerPool() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2
    // workers, and 16 into 8.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // The mutex is free here, so other workers can take tasks meanwhile and this task may itself
      // call spawn without deadlock.
      task();
    }
  }
  std::mutex mutex_;  // guards queue_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// The pool lives for the whole process; its threads are never joined because
// the process ends with the event loop.
WorkerPool& pool() {
  static auto* p = new WorkerPool();
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().push(std::move(task)); }

void spawn_waiting(std::function<void()> task) { std::thread(std::move(task)).detach(); }

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that run() cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything posted has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace shell
