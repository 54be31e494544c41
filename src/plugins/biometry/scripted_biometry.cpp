// The automation stand-in for biometry, so end-to-end tests can walk the
// Windows Hello flows: a script file in the data folder decides each answer.
#include <fstream>
#include <sstream>

#include "plugins/biometry/biometry.h"

namespace plugins {
namespace {

using shell::json;

struct Script {
  BiometryStatus status;
  bool verify = false;
};

// Anything missing or malformed means "not available".
Script read_script(const shell::AppHandle& app) {
  Script s;
  if (!app.paths) return s;
  auto dir = app.paths->app_data_dir();
  if (!dir) return s;
  std::ifstream in(*dir / "automation" / "biometry.json");
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return s;
  auto flag = [&](const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); };
  s.status.available = flag("available");
  s.verify = flag("verify");
  if (s.status.available) {
    s.status.biometry_type = 1;
    if (j.contains("biometryType") && j["biometryType"].is_number_integer()) {
      const auto t = j["biometryType"].get<std::int64_t>();
      if (t >= 0 && t <= 4) s.status.biometry_type = static_cast<int>(t);
    }
  }
  return s;
}

class ScriptedBiometry final : public Biometry {
 public:
  BiometryStatus status(const shell::AppHandle& app) override { return read_script(app).status; }
  void verify(const shell::AppHandle& app, const std::string&, std::function<void(bool)> done) override {
    done(read_script(app).verify);
  }
};

}  // namespace

std::unique_ptr<Biometry> make_scripted_biometry() { return std::make_unique<ScriptedBiometry>(); }

}  // namespace plugins
