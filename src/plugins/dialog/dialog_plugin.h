// The dialog plug-in ("dialog"): open and save choosers, message and
// confirmation boxes, shown by the Dialogs it is given. Commands and answers:
//   open    {options?: {title?, directory?, multiple?, defaultPath?, filters?: [{name, extensions}]}}
//           → the chosen path, a list of paths when `multiple`, or null when cancelled
//   save    {options?: {title?, defaultPath?, filters?}} → the chosen path or null
//   message {message, title?, kind?: "info"|"warning"|"error"} → null
//   ask, confirm {message, title?, kind?} → true or false
#pragma once

#include <memory>

#include "plugins/dialog/dialogs.h"
#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_dialog_plugin(std::unique_ptr<Dialogs> dialogs);

}  // namespace plugins
