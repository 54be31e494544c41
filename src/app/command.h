// The application's command table and its argument glue. Each command group
// (vault, sync, cloud, ...) contributes its commands in a file of its own
// under commands/; `handle_command` dispatches to them by exact name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc.h"
#include "util/result.h"

namespace app {

using json = shell::json;

// Inline: on the thread that handles the call. Async: a task of the run
// time's worker pool. AsyncWaits: a task that waits on the network or on the
// connection lock, on a thread of its own so it never holds a worker.
enum class Runs { Inline, Async, AsyncWaits };

// Extracts one request's arguments by key, producing the exact argument
// error texts. Commands extract in the order of their table and stop at the
// first failure.
class Args {
 public:
  Args(std::string command, const std::optional<json>* args, const shell::AppHandle* app)
      : command_(std::move(command)), args_(args), app_(app) {}

  const shell::AppHandle& app() const { return *app_; }
  // The application data directory, through the request's application handle.
  util::Result<std::filesystem::path> app_data_dir() const {
    if (!app_->paths) return util::err("Failed to resolve the application data directory");
    return app_->paths->app_data_dir();
  }
  const std::string& command() const { return command_; }

  // A JSON string; absent, null or any other type is an argument error.
  util::Result<std::string> text(std::string_view key) const;
  // A JSON string, or null / absent meaning no value.
  util::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // The raw value under a key, for record kinds read by their own reader;
  // absent keys and byte bodies give the standard errors.
  util::Result<const json*> value(std::string_view key) const;

  // "invalid args `key` for command `name`: cause"
  util::Error error(std::string_view key, std::string_view cause) const;

 private:
  std::string command_;
  const std::optional<json>* args_;
  const shell::AppHandle* app_;
};

// The JSON reader's description of a value of the wrong type, such as
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& found, std::string_view expected);

// An operation's result in its JSON form, or its error text unchanged.
template <class T>
util::Result<json> to_json(util::Result<T> r) {
  if (!r) return std::move(r).take_error();
  return json(std::move(r).value());
}

// A unit result as JSON null, or its error text unchanged.
inline util::Result<json> null_or_error(util::Status s) {
  if (!s.ok()) return std::move(s).take_error();
  return json(nullptr);
}

using CommandFn = std::function<util::Result<json>(const Args&)>;

struct Command {
  std::string name;
  Runs runs;
  CommandFn run;
};

using CommandList = std::vector<Command>;

// The command groups; each is defined in commands/<group>.cpp.
CommandList vault_commands();
CommandList sync_commands();
CommandList cloud_commands();

}  // namespace app
