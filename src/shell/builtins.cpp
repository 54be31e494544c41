/*
 * Answers page calls to the shell's built-in groups. make_builtin_plugins creates one plug-in per
 * group; each handle compares the command name, reads arguments through Args and finishes with one
 * answer on the call's responder, a value or a refusal. The path helpers and background_color
 * return results instead of answering, so their errors travel back to handle. Window calls reach
 * the live window through a function, because the plug-ins can exist before it does.
 */
#include "shell/builtins.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "shell/args.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Answers from strings copied out of the context at construction, so it keeps no reference to the
// context afterwards.
class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(const ApplicationContext& c)
      : name_(c.config.product_name), version_(c.product_info.version.text()), identifier_(c.config.identifier) {}
  std::string name() const override { return "app"; }
  void handle(PluginCall call) override {
    const auto& c = call.command;
    if (c == "version") return call.responder.resolve(version_);
    if (c == "name") return call.responder.resolve(name_);
    if (c == "identifier") return call.responder.resolve(identifier_);
    if (c == "shell_version") return call.responder.resolve(version_);
    // The bundle type resolves to JSON null, which the page receives as a successful answer and
    // not as a refusal.
    if (c == "bundle_type") return call.responder.resolve(nullptr);
    call.responder.reject_text("app." + c + " is not supported on this platform");
  }

 private:
  std::string name_, version_, identifier_;
};

// resolve_directory {directory: "appData" | "home" | "document" | "temp", path?}
// answers the absolute directory, with `path` joined when given.
util::Result<json> resolve_directory(const Args& args, const PathResolver& paths) {
  PEMBRIX_TRY(which, args.text("directory"));
  PEMBRIX_TRY(rel, args.optional_text("path"));
  // Starts as the error, so a name that none of the tests below recognises falls through to it. A
  // known name overwrites it with the resolver's own result, which may be an error too.
  util::Result<fs::path> dir = util::err("Unknown base directory: " + *which);
  // Three names share one directory here.
  if (*which == "appData" || *which == "appConfig" || *which == "appLocalData") dir = paths.app_data_dir();
  if (*which == "home") dir = paths.home_dir();
  if (*which == "document") dir = paths.document_dir();
  if (*which == "temp") dir = paths.temp_dir();
  if (!dir) return std::move(dir).take_error();
  fs::path out = *dir;
  // An absent, null or empty path leaves the base directory as the resolver gave it. Otherwise the
  // joined path is normalised by its text alone, without touching the disk: "a/../b" under "/data"
  // gives "/data/b".
  if (*rel && !(*rel)->empty()) out = (out / **rel).lexically_normal();
  return json(out.string());
}

// join {paths: [text, ...]} answers the parts joined and normalised.
util::Result<json> join(const Args& args) {
  PEMBRIX_TRY(parts, args.value("paths"));
  if (!(*parts)->is_array()) return args.mismatch("paths", **parts, "a sequence");
  // An empty array leaves this path empty and answers "". The parts "a", "../b" become "a/../b"
  // and are normalised to "b".
  fs::path out;
  for (const json& part : **parts) {
    // A wrong element is reported under the key "paths", with the element's own type and not the
    // array's.
    if (!part.is_string()) return args.mismatch("paths", part, "a string");
    out /= part.get<std::string>();
  }
  return json(out.lexically_normal().string());
}

// The one-path commands: normalize, dirname, basename, extname, is_absolute
// and resolve, each {path: text}.
util::Result<json> one_path(const std::string& command, const Args& args) {
  PEMBRIX_TRY(text, args.text("path"));
  const fs::path path = *text;
  if (command == "normalize") return json(path.lexically_normal().string());
  // For "/a/b.txt", dirname gives "/a", basename "b.txt" and extname "txt".
  if (command == "dirname") return json(path.parent_path().string());
  if (command == "basename") return json(path.filename().string());
  if (command == "extname") {
    std::string ext = path.extension().string();
    // The dot is dropped. The empty case is kept apart because substr(1) throws on an empty
    // string; a name such as ".profile" has no extension and takes that branch.
    return json(ext.empty() ? ext : ext.substr(1));
  }
  if (command == "is_absolute") return json(path.is_absolute());
  // The error-code form: the throwing one ends the program on an empty path.
  std::error_code ec;
  // What remains is "resolve": a relative path is completed from the process's current directory,
  // then normalised.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return util::err(ec.message());
  return json(absolute.lexically_normal().string());
}

class PathPlugin final : public Plugin {
 public:
  std::string name() const override { return "path"; }
  void handle(PluginCall call) override {
    const auto& c = call.command;
    // Args points into the call, so the call must stay alive while the helpers below read from it.
    const Args args(call);
    if (c == "resolve_directory") {
      // Checked before the resolver is dereferenced; the other path commands work without one.
      if (!call.app.paths) return call.responder.reject_text("Failed to resolve the application data directory");
      return call.responder.answer_result(resolve_directory(args, *call.app.paths));
    }
    if (c == "join") return call.responder.answer_result(join(args));
    // This list is the gate for one_path, which treats a name it does not test for as "resolve". A
    // new one-path command needs an entry here and a branch there.
    for (const char* command : {"normalize", "dirname", "basename", "extname", "is_absolute", "resolve"}) {
      if (c == command) return call.responder.answer_result(one_path(c, args));
    }
    call.responder.reject_text("path." + c + " is not supported on this platform");
  }
};

// set_background_color {value: [r, g, b] or [r, g, b, a], each 0 to 255, or
// null for opaque black}.
struct Rgba {
  // The defaults are opaque black, which serves both the null value and the alpha of a
  // three-channel colour.
  int r = 0, g = 0, b = 0, a = 255;
};

util::Result<Rgba> background_color(const Args& args) {
  static constexpr std::string_view kExpected = "an array of 3 or 4 integers from 0 to 255";
  static constexpr std::string_view key = "value";
  PEMBRIX_TRY(v, args.value(key));
  Rgba out;
  // Only an explicit null gives the default; an absent key was already refused by value.
  if ((*v)->is_null()) return out;
  const json& list = **v;
  if (!list.is_array()) return args.mismatch(key, list, kExpected);
  if (list.size() < 3 || list.size() > 4) return args.error(key, "invalid length " + std::to_string(list.size()) +
                                                                      ", expected " + std::string(kExpected));
  // Channels are filled by position, so [10, 20, 30] sets r, g and b and leaves a at 255.
  int* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& c = list[i];
    // Only integers: a float such as 1e300 has no int to become.
    if (!c.is_number_integer() || c.get<std::int64_t>() < 0 || c.get<std::int64_t>() > 255) {
      return args.mismatch(key, c, "an integer from 0 to 255");
    }
    *channels[i] = static_cast<int>(c.get<std::int64_t>());
  }
  return out;
}

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(std::function<WindowOps*()> window) : window_(std::move(window)) {}
  std::string name() const override { return "window"; }
  void handle(PluginCall call) override {
    // Asked afresh for each call, so the plug-in never holds on to a window pointer between calls.
    // Even an unknown command gets the no-window refusal while there is none.
    WindowOps* w = window_();
    if (w == nullptr) return call.responder.reject_text("The main window does not exist yet");
    const auto& c = call.command;
    if (c == "set_background_color") {
      auto color = background_color(Args(call));
      // A bad colour is refused before the window is touched, so no partly read colour is applied.
      if (!color) return call.responder.reject_text(color.error());
      w->set_background_color(color->r, color->g, color->b, color->a);
      return call.responder.resolve(nullptr);
    }
    if (c == "start_dragging") {
      w->start_dragging();
      return call.responder.resolve(nullptr);
    }
    if (c == "internal_toggle_maximize") {
      w->toggle_maximize();
      return call.responder.resolve(nullptr);
    }
    // Other names go to the window's query, whose result, value or error, becomes the answer.
    call.responder.answer_result(w->query(c));
  }

 private:
  std::function<WindowOps*()> window_;
};

// A granted group that this platform does not offer.
class UnsupportedPlugin final : public Plugin {
 public:
  explicit UnsupportedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void handle(PluginCall call) override {
    call.responder.reject_text(name_ + "." + call.command + " is not supported on this platform");
  }

 private:
  std::string name_;
};

}  // namespace

// The window function is moved into the window plug-in, while the context is only read during this
// call.
std::vector<std::shared_ptr<Plugin>> make_builtin_plugins(const ApplicationContext& context,
                                                          std::function<WindowOps*()> window) {
  std::vector<std::shared_ptr<Plugin>> out;
  out.push_back(std::make_shared<AppPlugin>(context));
  out.push_back(std::make_shared<PathPlugin>());
  out.push_back(std::make_shared<WindowPlugin>(std::move(window)));
  // Registering these names gives their calls a definite refusal, such as "tray.new is not
  // supported on this platform" for the command "new".
  for (const char* name : {"event", "image", "menu", "resources", "tray", "webview"}) {
    out.push_back(std::make_shared<UnsupportedPlugin>(name));
  }
  return out;
}

}  // namespace shell
