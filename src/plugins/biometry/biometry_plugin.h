// The biometry plug-in ("biometry"): whether the system can verify the user
// (Windows Hello on Windows) and a verification prompt, answered by the
// Biometry it is given (biometry.h).
//
// Commands ("plugin:biometry|<command>"):
//   status        {}  -> {"isAvailable": bool, "biometryType": 0..4,
//                         "error": text (only when not available)}
//       biometryType: 0 none, 1 automatic, 2 Touch ID, 3 Face ID, 4 iris.
//       Never fails.
//   authenticate  {"reason": text, "options": {"allowDeviceCredential": bool,
//                  "cancelTitle": text, "fallbackTitle": text} (optional)}
//                 -> null when the user was verified
//       Errors: "Biometric authentication is not available on this device";
//       "User verification failed".
//   get_data, has_data, remove_data, set_data -> error
//       "Not supported by this biometry provider: <command>".
// Argument errors: "invalid args `<key>` for command `<command>`: <cause>".
#pragma once

#include <memory>

#include "plugins/biometry/biometry.h"
#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_biometry_plugin(std::unique_ptr<Biometry> system);

}  // namespace plugins
