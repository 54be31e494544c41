// The main window: made from its configuration around the web view, and the
// operations the shell's window commands call on it. GTK may be called on the
// main loop only, so every operation here runs there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.h"
#include "shell/window.h"

namespace shell::gtk {

// The live main window and its view; both null while there is none.
class MainWindow final : public WindowOps {
 public:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  void set_background_color(int r, int g, int b, int a) override;
  void start_dragging() override;
  void toggle_maximize() override;
  util::Result<nlohmann::ordered_json> query(const std::string& name) override;
};

// Creates the configured main window holding `view` (title, sizes, role,
// icon) and connects `on_destroy` (with `data`) to its "destroy" signal. The
// caller shows it, once it has taken note of it.
GtkWindow* create_main_window(const WindowConfig& config, const WindowIcon& icon, WebKitWebView* view,
                              GCallback on_destroy, gpointer data);

}  // namespace shell::gtk
