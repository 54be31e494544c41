// The dialog plug-in over its platform interface: the commands' arguments
// become requests, the answers take the commands' shapes.
#include "plugins/dialog/dialog_plugin.h"

#include "plugins/support/chosen_files.h"
#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;

// A member of an object that is a string, or empty.
std::string text_of(const json* obj, const char* key) {
  if (obj == nullptr || !obj->is_object()) return {};
  auto it = obj->find(key);
  // A member of another type counts as absent, so {"title": 5} gives an empty title and no error.
  return it != obj->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads a member as a switch that is on only for a JSON true: a missing object, a missing key, the
// string "true" or the number 1 all give false.
bool flag_of(const json* obj, const char* key) {
  if (obj == nullptr || !obj->is_object()) return false;
  auto it = obj->find(key);
  return it != obj->end() && it->is_boolean() && it->get<bool>();
}

// Builds the request without rejecting anything: absent or mistyped options leave the fields at
// their defaults.
ChooserRequest chooser_request(const shell::Args& args, bool save) {
  auto found = args.optional_value("options");
  const json* options = found ? *found : nullptr;
  ChooserRequest r;
  r.save = save;
  // A save chooser ignores these two switches, so its answer is one path or null, never a list,
  // which handle() relies on when it tests for a string.
  r.directory = !save && flag_of(options, "directory");
  r.multiple = !save && flag_of(options, "multiple");
  r.title = text_of(options, "title");
  r.default_path = text_of(options, "defaultPath");
  if (options != nullptr && options->is_object()) {
    auto it = options->find("filters");
    // Anything but an array leaves the default empty array in place, so the chooser can loop over
    // the filters without checking the type again.
    if (it != options->end() && it->is_array()) r.filters = *it;
  }
  return r;
}

MessageRequest message_request(const shell::PluginCall& call, MessageRequest::Kind kind) {
  MessageRequest r;
  r.kind = kind;
  // Unlike the chooser's options, these members sit directly in the arguments; a missing one
  // becomes empty text.
  r.message = text_of(&call.args, "message");
  r.title = text_of(&call.args, "title");
  r.level = text_of(&call.args, "kind");
  return r;
}

class DialogPlugin final : public shell::Plugin {
 public:
  explicit DialogPlugin(std::unique_ptr<Dialogs> dialogs) : dialogs_(std::move(dialogs)) {}

  std::string name() const override { return "dialog"; }

  void handle(shell::PluginCall call) override {
    using Kind = MessageRequest::Kind;
    const std::string& c = call.command;
    if (c == "open" || c == "save") {
      bool save = c == "save";
      // The answer may come long after handle() has returned, so the callback keeps its own copy
      // of the responder and of the save flag.
      dialogs_->choose(call.app, chooser_request(shell::Args(call), save),
                       [save, responder = call.responder](json answer) {
                         // The file the user named may then be written, wherever it is.
                         if (save && answer.is_string()) remember_chosen_file(answer.get<std::string>());
                         // The path is remembered before the page gets its answer, because the
                         // page may ask to write the file as soon as it knows the name.
                         responder.resolve(std::move(answer));
                       });
    } else if (c == "message") {
      // How the box was closed is dropped: a plain message resolves to null either way.
      dialogs_->show(call.app, message_request(call, Kind::Message),
                     [responder = call.responder](bool) { responder.resolve(nullptr); });
    } else if (c == "ask" || c == "confirm") {
      dialogs_->show(call.app, message_request(call, c == "ask" ? Kind::Ask : Kind::Confirm),
                     [responder = call.responder](bool yes) { responder.resolve(yes); });
    } else {
      shell::reject_unknown_command(call, name());
    }
  }

 private:
  std::unique_ptr<Dialogs> dialogs_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin(std::unique_ptr<Dialogs> dialogs) {
  return std::make_unique<DialogPlugin>(std::move(dialogs));
}

}  // namespace plugins
