/*
 * Turns JSON embedded in the program into a shell::ApplicationContext.
 * build_context_without_assets finds app.json by name, reads the window, policy and product values
 * from it, draws the icon and parses capabilities.json into the access rules; build_context then
 * adds the assets. A missing file, a missing required key or a malformed version throws, so the
 * caller gets a whole context or none.
 */
#include "app/context.h"

#include <cstdint>
#include <stdexcept>

#include "util/embedded.h"

namespace embedded {
extern const util::EmbeddedFile app_config[];
extern const std::size_t app_config_count;
}  // namespace embedded

namespace app {
namespace {

using ordered_json = nlohmann::ordered_json;

// Names are compared exactly and the first match wins; an absent file throws instead of yielding
// empty text.
std::string_view config_file(std::string_view name) {
  for (std::size_t i = 0; i < embedded::app_config_count; ++i) {
    if (embedded::app_config[i].name == name) return embedded::app_config[i].bytes;
  }
  throw std::runtime_error("missing configuration file " + std::string(name));
}

// All three numbers must be read: "1.2" fills only two and throws, while text after the third, as
// in "1.2.3-x", is ignored.
shell::SemVer parse_version(const std::string& text) {
  shell::SemVer v;
  if (std::sscanf(text.c_str(), "%u.%u.%u", &v.major, &v.minor, &v.patch) != 3) {
    throw std::runtime_error("invalid version " + text);
  }
  return v;
}

shell::WindowConfig parse_window(const ordered_json& w) {
  shell::WindowConfig c;
  c.raw = w;
  c.label = w.at("label").get<std::string>();
  c.url = w.at("url").get<std::string>();
  c.title = w.at("title").get<std::string>();
  c.width = w.at("width").get<int>();
  c.height = w.at("height").get<int>();
  // From here on a missing key takes the default given; the keys above are required and throw when
  // absent.
  c.min_width = w.value("minWidth", 0);
  c.min_height = w.value("minHeight", 0);
  c.resizable = w.value("resizable", true);
  c.decorations = w.value("decorations", true);
  c.visible = w.value("visible", true);
  c.transparent = w.value("transparent", false);
  return c;
}

// The default window icon, 32 by 32 RGBA: a rounded teal tile with a light
// page on it. Drawn from code so the program carries no icon file.
shell::WindowIcon make_window_icon() {
  shell::WindowIcon icon;
  icon.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      // dx and dy count how far a pixel lies inside a corner's 4-pixel band and are 0 elsewhere.
      // Pixel (0,0) gives 16+16=32, over 16, so it is transparent; (2,2) gives 4+4=8 and (0,4)
      // gives 16+0=16, so both are opaque.
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      bool inside = dx * dx + dy * dy <= 16;
      bool page = x >= 10 && x <= 22 && y >= 7 && y <= 25;
      bool line = page && x >= 12 && x <= 20 && (y == 11 || y == 15 || y == 19);
      std::uint8_t r = 15, g = 118, b = 110;
      if (page) r = g = b = 245;
      // Must follow the page fill, since each line pixel is also a page pixel.
      if (line) r = 15, g = 118, b = 110;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = inside ? 255 : 0;
    }
  }
  return icon;
}

}  // namespace

shell::ApplicationContext build_context_without_assets() {
  shell::ApplicationContext ctx;
  auto cfg = ordered_json::parse(config_file("app.json"));
  auto& c = ctx.config;
  c.product_name = cfg.at("productName").get<std::string>();
  c.version = cfg.at("version").get<std::string>();
  c.identifier = cfg.at("identifier").get<std::string>();
  for (const auto& w : cfg.at("windows")) c.windows.push_back(parse_window(w));
  // Each entry is a two-element array, the directive name and then its list of sources, and the
  // entries keep their order.
  for (const auto& d : cfg.at("security").at("csp")) {
    c.csp.push_back({d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>()});
  }
  c.plugin_settings = cfg.at("plugins");
  c.dev_url = cfg.at("build").at("devUrl").get<std::string>();
  c.frontend_dist = cfg.at("build").at("frontendDist").get<std::string>();
  c.bundle_icons = cfg.at("bundleIcons").get<std::vector<std::string>>();

  const auto& info = cfg.at("productInfo");
  ctx.product_info.name = info.at("name").get<std::string>();
  ctx.product_info.version = parse_version(info.at("version").get<std::string>());
  ctx.product_info.authors = info.at("authors").get<std::string>();
  ctx.product_info.description = info.at("description").get<std::string>();
  ctx.product_info.short_name = info.at("shortName").get<std::string>();

  ctx.window_icon = make_window_icon();
  auto acl = shell::parse_access_control(ordered_json::parse(config_file("capabilities.json")));
  // The parser reports failure as a result; it becomes a throw here like the other failures.
  if (!acl) throw std::runtime_error(acl.error());
  ctx.access = std::move(*acl);
  return ctx;
}

}  // namespace app
