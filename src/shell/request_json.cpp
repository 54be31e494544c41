#include "shell/request_json.h"

#include "shell/args.h"

namespace shell {
namespace {

// The name a command's argument errors use: plug-ins name their commands
// without the "plugin:<name>|" prefix.
std::string_view error_name(std::string_view command) {
  if (command.rfind("plugin:", 0) != 0) return command;
  const auto bar = command.find('|');
  return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

std::string too_deep(std::string_view command, const std::string& key) {
  return argument_error(error_name(command), key.empty() ? "args" : key,
                        "arguments nest deeper than " + std::to_string(kMaxArgumentDepth) + " levels");
}

bool is_call(const json& j) { return j.is_array() && j.size() == 2 && j[0].is_string(); }

// Where a deep value was met: in which call (0 outside a list) and under
// which member of its arguments ("" when they are no object).
struct DeepCall {
  std::size_t call;
  std::string key;
};

// Parses `text`, whose arguments start `offset` containers down (0 for a
// bare body, 1 inside a message, 2 inside a list of calls; a message that
// opens with a list as its first element is such a list). Containers beyond
// the limit are dropped as they open and recorded in `deep`.
json parse(std::string_view text, int offset, bool message, std::vector<DeepCall>& deep) {
  std::string key;
  std::size_t call = 0;
  bool seen_first = !message;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (!seen_first && depth == 1 && event != json::parse_event_t::array_end) {
      seen_first = true;
      if (event == json::parse_event_t::array_start) offset = 2;
    }
    if (event == json::parse_event_t::key && depth == offset + 1 && parsed.is_string()) {
      key = parsed.get<std::string>();
    } else if (opens && depth >= offset + static_cast<int>(kMaxArgumentDepth)) {
      // `depth` counts the containers around the one opening.
      if (deep.empty() || deep.back().call != call) deep.push_back({call, key});
      return false;
    } else if (offset == 2 && depth == 1 && event == json::parse_event_t::array_end) {
      ++call;
      key.clear();
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
}

}  // namespace

ReadRequest read_arguments(std::string_view command, std::string_view text) {
  std::vector<DeepCall> deep;
  ReadRequest out;
  out.value = parse(text, 0, false, deep);
  if (out.value.is_discarded()) {
    out.malformed = true;
  } else if (!deep.empty()) {
    out.refusal = too_deep(command, deep.front().key);
  }
  return out;
}

ReadMessage read_message(std::string_view text) {
  std::vector<DeepCall> deep;
  ReadMessage out;
  out.value = parse(text, 1, true, deep);
  if (out.value.is_discarded() || !out.value.is_array() || out.value.empty()) {
    out.malformed = true;
    return out;
  }
  out.batch = out.value[0].is_array();
  if (!out.batch && !is_call(out.value)) {
    out.malformed = true;
    return out;
  }
  const std::size_t calls = out.batch ? out.value.size() : 1;
  out.refusals.resize(calls);
  for (const auto& d : deep) {
    if (d.call >= calls) continue;
    const json& call = out.batch ? out.value[d.call] : out.value;
    // A call without a command is answered as malformed where it is served.
    if (is_call(call)) out.refusals[d.call] = too_deep(call[0].get<std::string>(), d.key);
  }
  return out;
}

}  // namespace shell
