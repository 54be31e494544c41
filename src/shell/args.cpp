/*
 * Reads a command's arguments out of borrowed JSON and words refusals in one form. The typed
 * readers fetch through value or optional_value, check the type, and report through mismatch,
 * error and argument_error, so a refusal names both key and command. The JSON must outlive the
 * Args, and a pointer from value holds only while that JSON stays unchanged.
 */
#include "shell/args.h"

#include "shell/plugin.h"
#include "wire/json_reader.h"

namespace shell {

// Both pointers name the same arguments, which lets take_text move a string out; the const
// overload leaves movable_ null, so take_text copies there.
Args::Args(PluginCall& call) : command_(call.command), args_(&call.args), movable_(&call.args), app_(&call.app) {}

Args::Args(const PluginCall& call) : command_(call.command), args_(&call.args), app_(&call.app) {}

util::Result<std::filesystem::path> Args::app_data_dir() const {
  if (app_ == nullptr || !app_->paths) return util::err("Failed to resolve the application data directory");
  return app_->paths->app_data_dir();
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

util::Error Args::error(std::string_view key, std::string_view cause) const {
  return util::err(argument_error(command_, key, cause));
}

util::Error Args::mismatch(std::string_view key, const json& found, std::string_view expected) const {
  return error(key, wire::invalid_type(wire::describe(found), expected).message);
}

util::Result<const json*> Args::value(std::string_view key) const {
  const std::string k(key);
  if (args_ == nullptr) {
    return error(key, "command " + command_ + " expected a value for key " + k +
                          " but the IPC call used a bytes payload");
  }
  // A JSON body that is not an object counts as a missing key here, while optional_value takes it
  // as no value.
  if (!args_->is_object() || !args_->contains(k)) {
    return error(key, "command " + command_ + " missing required key " + k);
  }
  return &args_->at(k);
}

util::Result<const json*> Args::optional_value(std::string_view key) const {
  // A byte body is an error even for an optional argument: value returns the bytes-payload
  // refusal.
  if (args_ == nullptr) return value(key);
  if (!args_->is_object()) return static_cast<const json*>(nullptr);
  auto it = args_->find(std::string(key));
  if (it == args_->end() || it->is_null()) return static_cast<const json*>(nullptr);
  return &*it;
}

util::Result<std::string> Args::text(std::string_view key) const {
  PEMBRIX_TRY(v, value(key));
  const json& j = **v;
  if (!j.is_string()) return mismatch(key, j, "a string");
  return j.get<std::string>();
}

util::Result<std::string> Args::take_text(std::string_view key) {
  if (movable_ == nullptr) return text(key);
  PEMBRIX_TRY(v, value(key));
  if (!(*v)->is_string()) return mismatch(key, **v, "a string");
  // The key stays behind with a moved-from string, so each text should be taken once. The type
  // check comes first because get_ref throws on another type.
  return std::move((*movable_)[std::string(key)].get_ref<std::string&>());
}

util::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  PEMBRIX_TRY(v, optional_value(key));
  if (*v == nullptr) return std::optional<std::string>{};
  if (!(*v)->is_string()) return mismatch(key, **v, "a string");
  return std::optional<std::string>((*v)->get<std::string>());
}

}  // namespace shell
