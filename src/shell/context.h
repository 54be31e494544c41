// The application context: the read-only record built once at start-up and
// handed to the shell, holding everything fixed when the program is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/capabilities.h"

namespace shell {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const { return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch); }
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// The main window's settings. `raw` keeps every configured key in its
// declared order; the fields below are the ones this shell acts on.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool transparent = false;
  nlohmann::ordered_json raw;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user application data directory
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  nlohmann::ordered_json plugin_settings;  // plug-in name → its settings
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct WindowIcon {
  int width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, R G B A
};

struct ApplicationContext {
  ApplicationConfig config;
  ProductInfo product_info;
  AssetTable assets;
  WindowIcon window_icon;
  AccessControl access;
};

}  // namespace shell
