/*
 * Builds the main window around a web view and carries out window commands by calling GTK
 * directly. The operations use the window and view pointers without checking them for null, so
 * both must be set before a call. No window state is cached here: query asks GTK each time or
 * gives a fixed answer.
 */
#include "shell/gtk_window.h"

#include "shell/gtk_object.h"

namespace shell::gtk {
namespace {

void set_icon(GtkWindow* win, const WindowIcon& icon) {
  // The bytes must be exactly four per pixel, so 32 by 32 needs 4096; otherwise no icon is set.
  // The check keeps the pixbuf from reading past the end of the data.
  if (icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4)) return;
  // The pixbuf borrows the icon's bytes and has no function to free them, so they must stay in
  // place as long as the pixbuf is in use.
  auto pix = adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                            icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(win, pix.get());
}

}  // namespace

void MainWindow::set_background_color(int r, int g, int b, int a) {
  // Channels run from 0 to 255 and GDK wants 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA c{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  webkit_web_view_set_background_color(view, &c);
}

void MainWindow::start_dragging() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  gint x = 0, y = 0;
  // The drag needs the pointer's position on the root window. Without a realized window or a
  // pointer device it stays at 0, 0.
  if (gw != nullptr && pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

util::Result<nlohmann::ordered_json> MainWindow::query(const std::string& name) {
  int w = 0, h = 0;
  if (name == "title") return nlohmann::ordered_json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (name == "inner_size" || name == "outer_size") {
    gtk_window_get_size(window, &w, &h);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // GTK counts in logical pixels and the answer is in device pixels: 800 by 600 at scale 2 gives
    // 1600 by 1200.
    return nlohmann::ordered_json{{"width", w * scale}, {"height", h * scale}};
  }
  if (name == "scale_factor") return nlohmann::ordered_json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  if (name == "is_maximized") return nlohmann::ordered_json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "is_resizable") return nlohmann::ordered_json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (name == "is_decorated") return nlohmann::ordered_json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (name == "is_visible") return nlohmann::ordered_json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (name == "is_focused") return nlohmann::ordered_json(static_cast<bool>(gtk_window_is_active(window)));
  if (name == "is_fullscreen" || name == "is_minimized" || name == "is_always_on_top") return nlohmann::ordered_json(false);
  if (name == "is_closable" || name == "is_minimizable" || name == "is_maximizable" || name == "is_enabled")
    return nlohmann::ordered_json(true);
  return util::err("window." + name + " is not supported on this platform");
}

GtkWindow* create_main_window(const WindowConfig& wc, const WindowIcon& icon, WebKitWebView* view,
                              GCallback on_destroy, gpointer data) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  // The flag makes GTK read only the minimum fields, so the zeros in the rest of the hints set no
  // limit.
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wc.decorations);
  gtk_window_set_role(GTK_WINDOW(win), wc.label.c_str());
  set_icon(GTK_WINDOW(win), icon);
  // The container takes over the view's floating reference, so the view now belongs to the window.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", on_destroy, data);
  return GTK_WINDOW(win);
}

}  // namespace shell::gtk
