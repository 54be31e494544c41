// The biometry plug-in over its platform interface: argument checks and the
// answers' shape here, what the system can do in the Biometry given at
// start-up.
#include "plugins/biometry/biometry_plugin.h"

#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;

constexpr char kNotAvailable[] = "Biometric authentication is not available on this device";
constexpr char kNotVerified[] = "User verification failed";

// Turns each command into at most one answer path: status is answered at once, authenticate
// through the callback given to verify, and the rest with an error. It keeps no state between
// calls besides the Biometry it owns.
class BiometryPlugin final : public shell::Plugin {
 public:
  explicit BiometryPlugin(std::unique_ptr<Biometry> system) : system_(std::move(system)) {}

  std::string name() const override { return "biometry"; }

  void handle(shell::PluginCall call) override {
    const std::string& cmd = call.command;
    if (cmd == "status") {
      const BiometryStatus s = system_->status(call.app);
      // The type is forced to 0 when nothing is available, whatever the Biometry filled in.
      json answer = {{"isAvailable", s.available}, {"biometryType", s.available ? s.biometry_type : 0}};
      if (!s.available) answer["error"] = kNotAvailable;
      call.responder.resolve(std::move(answer));
      return;
    }
    if (cmd == "authenticate") {
      const shell::Args args(call);
      auto reason = authenticate_reason(args);
      // Arguments are checked before availability, so a missing reason is reported as such even on
      // a system without biometry.
      if (!reason) {
        call.responder.reject_text(reason.error());
      } else if (!system_->status(call.app).available) {
        call.responder.reject_text(kNotAvailable);
      } else {
        // The callback holds its own copy of the responder because it may run after handle has
        // returned and `call` is gone, possibly on another thread.
        system_->verify(call.app, *reason, [responder = call.responder](bool verified) {
          if (verified) {
            responder.resolve(nullptr);
          } else {
            responder.reject_text(kNotVerified);
          }
        });
      }
      return;
    }
    // These names get an error of their own, apart from the one for unknown commands.
    if (cmd == "get_data" || cmd == "has_data" || cmd == "remove_data" || cmd == "set_data") {
      call.responder.reject_text("Not supported by this biometry provider: " + cmd);
      return;
    }
    shell::reject_unknown_command(call, name());
  }

 private:
  // "reason" is a required text; "options", when given, is an object.
  static util::Result<std::string> authenticate_reason(const shell::Args& args) {
    auto reason = args.text("reason");
    if (!reason) return reason;
    PEMBRIX_TRY(options, args.optional_value("options"));
    // Only the type of "options" is checked here; verify is given the reason alone.
    if (*options != nullptr && !(*options)->is_object()) return args.mismatch("options", **options, "a map");
    return reason;
  }

  // Must not be null: handle calls it without a check.
  std::unique_ptr<Biometry> system_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_biometry_plugin(std::unique_ptr<Biometry> system) {
  return std::make_unique<BiometryPlugin>(std::move(system));
}

}  // namespace plugins
