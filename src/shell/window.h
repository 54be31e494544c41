// What the shell's window commands need of the platform's main window.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace shell {

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void set_background_color(int r, int g, int b, int a) = 0;
  // Moves the window with the pointer, as a press on a title bar would.
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  // Answers one of the window's granted queries (title, inner_size, …), or an
  // error for a query this platform cannot answer.
  virtual util::Result<nlohmann::ordered_json> query(const std::string& name) = 0;
};

}  // namespace shell
