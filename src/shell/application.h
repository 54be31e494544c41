// The application shell as start-up sees it: a builder that takes plug-ins in
// order, a set-up step and the application's command handler, builds the
// application from the context and runs its event loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/plugin.h"
#include "util/result.h"

namespace shell {

class Application {
 public:
  virtual ~Application() = default;
  // Creates the main window, calls the set-up step and runs the event loop
  // until the window closes or the process gets SIGTERM or SIGINT. A failing
  // set-up step is returned.
  virtual util::Status run() = 0;
};

struct ShellOptions {
  bool automation = false;  // drivable by WebKitWebDriver
  // For the start-up benchmark: the page may report its first painted screen,
  // whereupon "first-paint" goes to standard output and the program ends.
  bool report_first_paint = false;
  // For the data-access benchmark: the page may ask how long the main loop
  // was held at most since it last asked (the "mainLoopHolds" channel).
  bool report_main_loop_holds = false;
};

class Builder {
 public:
  explicit Builder(ShellOptions options = {}) : options_(options) {}

  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& setup(std::function<util::Status()> step) {
    setup_ = std::move(step);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Sets up the shell's own parts, then every plug-in in the order of
  // registration, stopping at the first that fails ("<plug-in>: <error>").
  util::Result<std::unique_ptr<Application>> build(ApplicationContext context);

 private:
  ShellOptions options_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::function<util::Status()> setup_;
  CommandHandler handler_;
};

}  // namespace shell
