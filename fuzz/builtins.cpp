// The shell's built-in plug-ins ("app", "path", "window" and the groups this
// platform does not offer), called as the dispatcher calls them: the first
// line names "<plug-in>|<command>", the rest is the request body as the page
// sent it. Every call answers exactly once, at once, and nothing escapes it.
#include <filesystem>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "shell/builtins.h"
#include "shell/request_json.h"

namespace {

namespace fs = std::filesystem;

// Resolves every base folder to one fixed path that no call writes to.
class FixedPaths final : public shell::PathResolver {
 public:
  util::Result<fs::path> app_data_dir() const override { return fs::path("/nonexistent/pembrix-fuzz/data"); }
  util::Result<fs::path> home_dir() const override { return fs::path("/nonexistent/pembrix-fuzz/home"); }
  util::Result<fs::path> document_dir() const override { return util::err("no document directory"); }
  util::Result<fs::path> temp_dir() const override { return fs::path("/nonexistent/pembrix-fuzz/tmp"); }
};

class FakeWindow final : public shell::WindowOps {
 public:
  void set_background_color(int r, int g, int b, int a) override {
    for (int channel : {r, g, b, a}) fuzz::expect(channel >= 0 && channel <= 255, "a colour channel outside 0 to 255");
  }
  void start_dragging() override {}
  void toggle_maximize() override {}
  util::Result<nlohmann::ordered_json> query(const std::string& name) override {
    if (name == "title") return nlohmann::ordered_json("Pembrix");
    if (name == "is_maximized") return nlohmann::ordered_json(false);
    return util::err("window." + name + " is not supported on this platform");
  }
};

struct Builtins {
  Builtins() {
    context.config.product_name = "Pembrix";
    context.config.identifier = "com.pembrix.invoice";
    context.product_info.version = {0, 1, 7};
    app.paths = std::make_shared<FixedPaths>();
    plugins = shell::make_builtin_plugins(context, [this] { return &window; });
  }
  shell::ApplicationContext context;
  FakeWindow window;
  shell::AppHandle app;
  std::vector<std::shared_ptr<shell::Plugin>> plugins;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Builtins builtins;
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view target = fuzz::take_line(rest);
  const auto bar = target.find('|');
  const std::string plugin_name(target.substr(0, bar));
  const std::string command(bar == std::string_view::npos ? std::string_view{} : target.substr(bar + 1));

  shell::Plugin* plugin = nullptr;
  for (const auto& p : builtins.plugins) {
    if (p->name() == plugin_name) plugin = p.get();
  }
  if (plugin == nullptr) return 0;

  shell::ReadRequest body = shell::read_arguments("plugin:" + std::string(target), rest);
  if (!body.refusal.empty()) return 0;
  // A body that is no JSON reaches a plug-in as a raw body: no arguments.
  shell::json args = body.malformed ? shell::json::object() : std::move(body.value);

  int answers = 0;
  plugin->handle(shell::PluginCall{command, std::move(args), {}, builtins.app,
                                   shell::Responder([&answers](bool, shell::json value) {
                                     ++answers;
                                     // As the bridge writes every answer: a
                                     // command name that is not UTF-8 may be
                                     // echoed back in an error text.
                                     (void)value.dump(-1, ' ', false, shell::json::error_handler_t::replace);
                                   })});
  fuzz::expect(answers == 1, "a built-in call went unanswered");
  return 0;
}
