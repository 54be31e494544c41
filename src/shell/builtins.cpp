#include "shell/builtins.h"

#include <filesystem>

namespace shell {
namespace {

namespace fs = std::filesystem;

std::string arg_text(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
    if (c == "bundle_type") return call.responder.resolve(nullptr);
    call.responder.reject_text("app." + c + " is not supported on this platform");
  }

 private:
  std::string name_, version_, identifier_;
};

// resolve_directory {directory: "appData" | "home" | "document" | "temp", path?}
// answers the absolute directory, with `path` joined when given.
class PathPlugin final : public Plugin {
 public:
  std::string name() const override { return "path"; }
  void handle(PluginCall call) override {
    const auto& c = call.command;
    const auto& a = call.args;
    if (c == "resolve_directory") {
      std::string which = arg_text(a, "directory");
      util::Result<fs::path> dir = util::err("Unknown base directory: " + which);
      const auto& p = *call.app.paths;
      if (which == "appData" || which == "appConfig" || which == "appLocalData") dir = p.app_data_dir();
      if (which == "home") dir = p.home_dir();
      if (which == "document") dir = p.document_dir();
      if (which == "temp") dir = p.temp_dir();
      if (!dir) return call.responder.reject_text(dir.error());
      fs::path out = *dir;
      std::string rel = arg_text(a, "path");
      if (!rel.empty()) out = (out / rel).lexically_normal();
      return call.responder.resolve(out.string());
    }
    if (c == "join") {
      fs::path out;
      for (const auto& part : a.value("paths", json::array())) {
        if (part.is_string()) out /= part.get<std::string>();
      }
      return call.responder.resolve(out.lexically_normal().string());
    }
    fs::path path = arg_text(a, "path");
    if (c == "normalize") return call.responder.resolve(path.lexically_normal().string());
    if (c == "dirname") return call.responder.resolve(path.parent_path().string());
    if (c == "basename") return call.responder.resolve(path.filename().string());
    if (c == "extname") {
      std::string ext = path.extension().string();
      return call.responder.resolve(ext.empty() ? ext : ext.substr(1));
    }
    if (c == "is_absolute") return call.responder.resolve(path.is_absolute());
    if (c == "resolve") return call.responder.resolve(fs::absolute(path).lexically_normal().string());
    call.responder.reject_text("path." + c + " is not supported on this platform");
  }
};

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(std::function<WindowOps*()> window) : window_(std::move(window)) {}
  std::string name() const override { return "window"; }
  void handle(PluginCall call) override {
    WindowOps* w = window_();
    if (w == nullptr) return call.responder.reject_text("The main window does not exist yet");
    const auto& c = call.command;
    if (c == "set_background_color") {
      const json& v = call.args.contains("value") ? call.args.at("value") : call.args.value("color", json());
      int rgba[4] = {0, 0, 0, 255};
      if (v.is_array()) {
        for (size_t i = 0; i < 4 && i < v.size(); ++i) rgba[i] = v[i].is_number() ? v[i].get<int>() : rgba[i];
      }
      w->set_background_color(rgba[0], rgba[1], rgba[2], rgba[3]);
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

std::vector<std::shared_ptr<Plugin>> make_builtin_plugins(const ApplicationContext& context,
                                                          std::function<WindowOps*()> window) {
  std::vector<std::shared_ptr<Plugin>> out;
  out.push_back(std::make_shared<AppPlugin>(context));
  out.push_back(std::make_shared<PathPlugin>());
  out.push_back(std::make_shared<WindowPlugin>(std::move(window)));
  for (const char* name : {"event", "image", "menu", "resources", "tray", "webview"}) {
    out.push_back(std::make_shared<UnsupportedPlugin>(name));
  }
  return out;
}

}  // namespace shell
