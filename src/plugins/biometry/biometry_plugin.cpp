// Biometry on Linux: there is no system verification service to ask, so the
// plug-in reports "not available" and refuses to authenticate. Only in
// automation mode does a script file stand in for the system, so end-to-end
// tests can walk the Windows Hello flows.
#include "plugins/biometry/biometry_plugin.h"

#include <fstream>
#include <sstream>

#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;

constexpr char kNotAvailable[] = "Biometric authentication is not available on this device";
constexpr char kNotVerified[] = "User verification failed";

struct Script {
  bool available = false;
  int biometry_type = 0;
  bool verify = false;
};

// The automation script; anything missing or malformed means "not available".
Script read_script(const shell::AppHandle& app) {
  Script s;
  if (!app.automation || !app.paths) return s;
  auto dir = app.paths->app_data_dir();
  if (!dir) return s;
  std::ifstream in(*dir / "automation" / "biometry.json");
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return s;
  auto flag = [&](const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); };
  s.available = flag("available");
  s.verify = flag("verify");
  if (s.available) {
    s.biometry_type = 1;
    if (j.contains("biometryType") && j["biometryType"].is_number_integer()) {
      const auto t = j["biometryType"].get<std::int64_t>();
      if (t >= 0 && t <= 4) s.biometry_type = static_cast<int>(t);
    }
  }
  return s;
}

class BiometryPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "biometry"; }

  void handle(shell::PluginCall call) override {
    const std::string& cmd = call.command;
    if (cmd == "status") {
      const Script s = read_script(call.app);
      json answer = {{"isAvailable", s.available}, {"biometryType", s.biometry_type}};
      if (!s.available) answer["error"] = kNotAvailable;
      call.responder.resolve(std::move(answer));
      return;
    }
    if (cmd == "authenticate") {
      if (auto args = check_authenticate_args(call); !args) {
        call.responder.reject_text(args.error());
        return;
      }
      const Script s = read_script(call.app);
      if (!s.available) {
        call.responder.reject_text(kNotAvailable);
      } else if (!s.verify) {
        call.responder.reject_text(kNotVerified);
      } else {
        call.responder.resolve(nullptr);
      }
      return;
    }
    if (cmd == "get_data" || cmd == "has_data" || cmd == "remove_data" || cmd == "set_data") {
      call.responder.reject_text("Not supported by this biometry provider: " + cmd);
      return;
    }
    shell::reject_unknown_command(call, name());
  }

 private:
  // "reason" is a required text; "options", when given, is an object.
  static util::Status check_authenticate_args(const shell::PluginCall& call) {
    const shell::Args args(call);
    if (auto reason = args.text("reason"); !reason) return std::move(reason).take_error();
    auto options = args.optional_value("options");
    if (!options) return std::move(options).take_error();
    if (*options != nullptr && !(*options)->is_object()) return args.mismatch("options", **options, "a map");
    return {};
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_biometry_plugin() { return std::make_unique<BiometryPlugin>(); }

}  // namespace plugins
