// The "store" plug-in: commands run one after another on a thread of the
// plug-in's own, so a save never blocks the main thread and a `set` followed
// by a `save` is applied in that order.
#include "plugins/store/store_plugin.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "plugins/store/store_registry.h"

namespace plugins {
namespace {

// One worker thread running tasks in the order they were posted.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { work(); }) {}
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void post(std::function<void()> task) {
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
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything posted has run
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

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
  SerialWorker worker_;     // last: joined before the registry goes away
};

}  // namespace

std::unique_ptr<shell::Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace plugins
