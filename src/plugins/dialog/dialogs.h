// The dialog plug-in's platform interface: file choosers and message boxes.
// One implementation per system (GTK on Linux, in gtk_dialogs.cpp, the only
// file of the plug-in that includes GTK) and one automation stand-in, chosen
// once at start-up; the plug-in only turns commands into requests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/ipc.h"

namespace plugins {

struct ChooserRequest {
  bool save = false;       // a save chooser; otherwise an open chooser
  bool directory = false;  // open: choose a folder
  bool multiple = false;   // open: several files, answered as a list
  std::string title;
  std::string default_path;
  shell::json filters = shell::json::array();  // [{name, extensions: [..]}]
};

struct MessageRequest {
  enum class Kind { Message, Ask, Confirm };
  Kind kind = Kind::Message;
  std::string message;
  std::string title;
  std::string level;  // "info", "warning" or "error"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Answers, once and on the main thread, the chosen path, a list of paths
  // for `multiple`, or null when cancelled.
  virtual void choose(const shell::AppHandle& app, const ChooserRequest& request,
                      std::function<void(shell::json)> done) = 0;
  // Answers, once and on the main thread, whether the user agreed (a plain
  // message answers true when it is closed).
  virtual void show(const shell::AppHandle& app, const MessageRequest& request, std::function<void(bool)> done) = 0;
};

// The desktop's own dialogs (GTK).
std::unique_ptr<Dialogs> make_gtk_dialogs();

// The automation stand-in: nothing is shown; answers come from the script
// file "<app data>/automation/dialog.json" ({"open": …, "save": …, "ask":
// bool, "confirm": bool}); a missing file or key answers as a cancelled dialog.
std::unique_ptr<Dialogs> make_scripted_dialogs();

}  // namespace plugins
