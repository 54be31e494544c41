#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/handle_command.h"
#include "app/plugins.h"
#include "shell/application.h"
#include "util/log.h"

namespace app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  util::log_error(message);
  std::exit(1);
}

// Runs build_context on a dedicated, named thread with an 8 MiB stack and
// hands the finished context back. A failure inside it ends the process with
// exit code 101, as a panic on that thread would.
shell::ApplicationContext context_on_own_thread() {
  struct Slot {
    std::optional<shell::ApplicationContext> context;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "build-context");
        try {
          static_cast<Slot*>(p)->context.emplace(build_context());
        } catch (...) {
          static_cast<Slot*>(p)->context.reset();
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!slot.context) {
    util::log_error("the generated application context panicked during its creation");
    std::exit(101);
  }
  return std::move(*slot.context);
}

}  // namespace

void run(RunOptions options) {
  shell::Builder builder(shell::ShellOptions{options.automation, options.report_first_paint, options.report_main_loop_holds});
  for (auto& plugin : make_plugins(options.automation)) builder.plugin(std::move(plugin));
  builder.setup([] { return util::Status{}; });
  builder.invoke_handler(handle_command);

  shell::ApplicationContext context = context_on_own_thread();

  auto built = builder.build(std::move(context));
  if (!built) fatal("error while running application: " + built.error());
  std::unique_ptr<shell::Application> app = std::move(built).value();
  if (auto s = app->run(); !s) fatal("error while running application: " + s.error());
  // The application and its plug-ins end before the process does: the SQL
  // plug-in closes its databases, and the last close folds the write-ahead
  // file back into the database and removes it and its -shm file.
  app.reset();
  std::exit(0);
}

int program_main(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--automation") options.automation = true;
    if (std::string(argv[i]) == "--report-first-paint") options.report_first_paint = true;
    if (std::string(argv[i]) == "--report-main-loop-holds") options.report_main_loop_holds = true;
  }
  run(options);
}

}  // namespace app
