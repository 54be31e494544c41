// Start-up: registers the plug-ins in their fixed order, installs the set-up
// step and the command handler, builds the context on its own thread and
// runs the event loop. Does not return while the application runs.
#pragma once

namespace app {

struct RunOptions {
  bool automation = false;
  bool report_first_paint = false;
  bool report_main_loop_holds = false;
};

int program_main(int argc, char** argv);
[[noreturn]] void run(RunOptions options);

}  // namespace app
