// The request reader: any text the page sends as a request body or as a
// script message. Whatever it accepts nests no deeper than the limit, and can
// be written, copied and compared by the JSON library without exhausting the
// stack.
#include <vector>

#include "fuzz_support.h"
#include "shell/request_json.h"

namespace {

// Levels of containers, counted without recursion: a scalar is 0, [] is 1.
std::size_t depth_of(const shell::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const shell::json*, std::size_t>> open{{&root, 0}};
  while (!open.empty()) {
    auto [value, depth] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) open.push_back({&child, depth + 1});
  }
  return deepest;
}

void use(const shell::json& value, std::size_t allowed) {
  fuzz::expect(depth_of(value) <= allowed, "an accepted value nests beyond the limit");
  const std::string text = value.dump();
  shell::json copy = value;
  fuzz::expect(copy == value, "a copy differs from its value");
  fuzz::expect(shell::json::parse(text) == value, "the written text reads back as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  for (const char* command : {"plugin:sql|execute", "sync_setup_primary"}) {
    shell::ReadRequest body = shell::read_arguments(command, text);
    if (body.malformed) continue;
    if (body.refusal.empty()) use(body.value, shell::kMaxArgumentDepth);
    else fuzz::expect(body.refusal.rfind("invalid args `", 0) == 0, "a refusal without the argument error text",
                      body.refusal);
  }

  shell::ReadMessage message = shell::read_message(text);
  if (!message.malformed) {
    fuzz::expect(!message.refusals.empty(), "a message without its calls' refusals");
    if (message.batch) {
      fuzz::expect(message.value.is_array() && message.refusals.size() == message.value.size(),
                   "a list of calls without one refusal entry per call");
    }
    // The calls sit one (a single call) or two (a list) levels down.
    use(message.value, shell::kMaxArgumentDepth + 2);
  }
  return 0;
}
