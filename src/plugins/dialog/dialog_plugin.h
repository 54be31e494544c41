// The dialog plug-in ("dialog"): native open and save choosers, message and
// confirmation boxes. Commands and answers:
//   open    {options?: {title?, directory?, multiple?, defaultPath?, filters?: [{name, extensions}]}}
//           → the chosen path, a list of paths when `multiple`, or null when cancelled
//   save    {options?: {title?, defaultPath?, filters?}} → the chosen path or null
//   message {message, title?, kind?: "info"|"warning"|"error"} → null
//   ask, confirm {message, title?, kind?} → true or false
// In automation mode nothing is shown: answers come from the script file
// "<app data>/automation/dialog.json" ({"open": …, "save": …, "ask": bool,
// "confirm": bool}); a missing file or key answers as a cancelled dialog.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_dialog_plugin();

}  // namespace plugins
