// The biometry plug-in ("biometry"): whether the system can verify the user
// (Windows Hello on Windows) and a verification prompt. This build has no
// such facility and says so honestly; in automation mode (--automation) the
// answers are scripted by "<app data dir>/automation/biometry.json", read on
// every call: {"available": true|false, "biometryType": 1, "verify": true|false}
// (a missing or unreadable file means not available).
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

#include "shell/plugin.h"

namespace plugins {

std::unique_ptr<shell::Plugin> make_biometry_plugin();

}  // namespace plugins

using plugins::make_biometry_plugin;
