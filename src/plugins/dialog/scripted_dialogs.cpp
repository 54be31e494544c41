// The automation stand-in for dialogs: each answer is read from the script
// file at the moment the dialog would have been shown.
#include <fstream>

#include "plugins/dialog/dialogs.h"

namespace plugins {
namespace {

using shell::json;

// Looks the key up afresh on each call, so a script changed between two dialogs takes effect at
// the next one.
json scripted_answer(const shell::AppHandle& app, const std::string& key, json fallback) {
  if (!app.paths) return fallback;
  auto dir = app.paths->app_data_dir();
  if (!dir) return fallback;
  std::ifstream in(*dir / "automation" / "dialog.json");
  if (!in) return fallback;
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // so ends in the fallback.
  json script = json::parse(in, nullptr, false);
  if (!script.is_object() || !script.contains(key)) return fallback;
  return script.at(key);
}

class ScriptedDialogs final : public Dialogs {
 public:
  void choose(const shell::AppHandle& app, const ChooserRequest& request, std::function<void(json)> done) override {
    // The callback runs before choose() returns, and the script's value is passed on as it stands,
    // whatever its type.
    done(scripted_answer(app, request.save ? "save" : "open", nullptr));
  }

  void show(const shell::AppHandle& app, const MessageRequest& request, std::function<void(bool)> done) override {
    using Kind = MessageRequest::Kind;
    // A plain message has nothing to decide, so the script is not read.
    if (request.kind == Kind::Message) return done(true);
    json answer = scripted_answer(app, request.kind == Kind::Ask ? "ask" : "confirm", false);
    // Any scripted value that is not a boolean counts as a refusal.
    done(answer.is_boolean() && answer.get<bool>());
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_scripted_dialogs() { return std::make_unique<ScriptedDialogs>(); }

}  // namespace plugins
