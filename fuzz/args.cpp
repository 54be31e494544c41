// The argument glue: every way a command or plug-in reads its arguments, over
// whatever the request reader lets through. A read either yields its value or
// refuses with the one argument error text; it never throws.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "shell/args.h"
#include "shell/plugin.h"
#include "shell/request_json.h"
#include "sync/record_json.h"

namespace {

constexpr std::string_view kCommand = "cloud_write_text_file";

void expect_refusal(const std::string& text) {
  fuzz::expect(text.rfind("invalid args `", 0) == 0, "a refusal without the argument error text", text);
}

template <class R>
void check(const R& r) {
  if (!r) expect_refusal(r.error());
}

void read_all(shell::Args& args, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    check(args.text(key));
    check(args.optional_text(key));
    check(args.value(key));
    check(args.optional_value(key));
    check(args.bytes<std::vector<std::uint8_t>>(key));
    auto taken = args.take_text(key);
    check(taken);
  }
  // A declaration as commands write them, read left to right.
  auto op = shell::takes(shell::Text{"path"}, shell::OptionalText{"deviceName"}, shell::Value{"auth"})
                .run([](std::string path, std::optional<std::string> name, const shell::json* auth) {
                  return path.size() + (name ? name->size() : 0) + (auth != nullptr ? 1 : 0);
                });
  check(op(args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::ReadRequest body = shell::read_arguments(kCommand, fuzz::as_text(data, size));
  if (body.malformed || !body.refusal.empty()) return 0;

  std::vector<std::string> keys{"path", "contents", "paths", "auth", "deviceName", "value", ""};
  if (body.value.is_object()) {
    for (const auto& [key, member] : body.value.items()) {
      keys.push_back(key);
      // The wrong-type text names any value it is shown.
      const shell::Args view(kCommand, body.value);
      expect_refusal(view.mismatch(key, member, "a string").message);
    }
  }

  // As an application command reads them (const), and as a plug-in call,
  // whose texts may be moved out.
  shell::Args as_command(kCommand, body.value);
  read_all(as_command, keys);
  shell::PluginCall call{"write_text_file", body.value, {}, {}, shell::Responder([](bool, shell::json) {})};
  shell::Args as_plugin(call);
  read_all(as_plugin, keys);
  // A raw byte body has no JSON arguments at all.
  const std::optional<shell::json> bytes_body;
  shell::Args as_bytes(kCommand, &bytes_body, nullptr);
  read_all(as_bytes, keys);
  fuzz::expect(!as_bytes.app_data_dir().ok(), "a call without an application handle resolved a folder");

  // The credentials argument of the primary set-up, read by its own reader.
  if (body.value.is_object() && body.value.contains("auth")) {
    auto read = devsync::nats_auth_from_value(body.value.at("auth"));
    if (!read) fuzz::expect(!read.error().empty(), "a refused credentials value without a reason");
  }
  return 0;
}
