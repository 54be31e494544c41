// Reading the JSON of an IPC request, the one place where the page's text
// becomes a JSON value. Arrays and objects may nest at most
// kMaxArgumentDepth levels: the JSON library writes, copies and compares
// values recursively, so a request nested tens of thousands of levels deep
// would exhaust a thread's stack wherever a command touched it. Parsing
// itself keeps no recursion, and a subtree beyond the limit is never built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "util/result.h"

namespace shell {

inline constexpr std::size_t kMaxArgumentDepth = 128;

// What reading a request body gives: the value, or why it was refused. An
// over-deep value is refused with the argument error text ("invalid args
// `<key>` for command `<command>`: ..."), <key> being the member of the
// arguments that holds the deep value; text that is not JSON is `malformed`.
struct ReadRequest {
  json value;
  std::string refusal;  // empty when `value` may be used
  bool malformed = false;
};

// The arguments of `command` (as received, "plugin:sql|execute" or
// "encrypt_data"), sent as the whole body of a request.
ReadRequest read_arguments(std::string_view command, std::string_view text);

// A script message: one call, the JSON text [command, arguments], or a list
// of calls, [[command, arguments], ...]. Each call is refused on its own, so
// one over-deep call of a list leaves the others to run.
struct ReadMessage {
  json value;  // the call, or the list of calls
  bool batch = false;
  // One entry per call (one for a single call): empty when the call may run.
  std::vector<std::string> refusals;
  bool malformed = false;
};

ReadMessage read_message(std::string_view text);

}  // namespace shell
