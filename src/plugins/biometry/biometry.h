// The biometry plug-in's platform interface: whether the system can verify
// the user, and the verification itself. One implementation per system
// (Linux has none to offer) and one automation stand-in, chosen once at
// start-up; the plug-in only turns commands into calls of it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/ipc.h"

namespace plugins {

struct BiometryStatus {
  bool available = false;
  int biometry_type = 0;  // 0 none, 1 automatic, 2 Touch ID, 3 Face ID, 4 iris
};

class Biometry {
 public:
  virtual ~Biometry() = default;
  // `app` is the calling window's application handle.
  virtual BiometryStatus status(const shell::AppHandle& app) = 0;
  // Asks the user to verify themselves with `reason` shown and answers,
  // once and from any thread, whether they did. Called on the main thread
  // and only while status() says available; a system prompt must not hold
  // the main loop while it waits for the user.
  virtual void verify(const shell::AppHandle& app, const std::string& reason, std::function<void(bool)> done) = 0;
};

// This system's verification service: on Linux there is none, so it is never
// available.
std::unique_ptr<Biometry> make_system_biometry();

// The automation stand-in: answers from "<app data dir>/automation/biometry.json",
// read on every call: {"available": true|false, "biometryType": 1, "verify":
// true|false}; a missing or unreadable file means not available.
std::unique_ptr<Biometry> make_scripted_biometry();

}  // namespace plugins
