// The Linux application: the main window, the web view and the IPC bridge
// put together, and the GTK event loop. The GTK backend's files
// (gtk_window, gtk_web_view, gtk_ipc_bridge) are the only ones that talk to
// GTK and WebKit besides the dialog plug-in's desktop dialogs.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <string>

#include "shell/application.h"
#include "shell/gtk_ipc_bridge.h"
#include "shell/gtk_web_view.h"
#include "shell/gtk_window.h"
#include "shell/linux_paths.h"
#include "shell/plugin_setup.h"

namespace shell {
namespace {

class GtkApplication final : public Application {
 public:
  GtkApplication(ApplicationContext context, ShellOptions options, CommandHandler handler,
                 std::function<util::Status()> setup)
      : context_(std::move(context)),
        options_(options),
        dispatcher_(&context_.access, std::move(handler)),
        setup_(std::move(setup)),
        bridge_(dispatcher_, app_, [this] { return window_.view; }),
        views_(context_, options_, bridge_,
               [this] {
                 bridge_.page_changed();
                 dispatcher_.page_loaded();
               },
               [this] { return automation_view(); }) {
    app_.paths = make_linux_path_resolver(context_.config.identifier);
  }

  const AppHandle& handle() const { return app_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  const ApplicationContext& context() const { return context_; }
  WindowOps* window_ops() { return window_.window ? &window_ : nullptr; }

  // Called before the plug-ins are set up, so that the web process starts
  // while the database opens and migrates rather than after. Only the view
  // exists until run(): a plug-in that fails still ends the program before any
  // window is created, and the page is served nothing before the event loop runs.
  void start_loading() {
    views_.create_context(*app_.paths);
    // Under the driver the view is made when the session asks for it.
    if (options_.automation || context_.config.windows.empty()) return;
    first_view_ = views_.create_view(false);
    webkit_web_view_load_uri(first_view_, gtk::start_url(context_.config.windows.front()).c_str());
  }

  util::Status run() override {
    if (context_.config.windows.empty()) return util::err("no window configured");
    if (!options_.automation) open_main_window(first_view_);
    if (setup_) {
      if (auto s = setup_(); !s) return s;
    }
    gtk_main();
    return {};
  }

 private:
  // A WebDriver session drives the main window's view, made with the window
  // when the session first asks for it.
  WebKitWebView* automation_view() {
    if (window_.view != nullptr) return window_.view;
    return open_main_window(views_.create_view(true));
  }

  WebKitWebView* open_main_window(WebKitWebView* view) {
    const WindowConfig& wc = context_.config.windows.front();
    GtkWindow* win = gtk::create_main_window(wc, context_.window_icon, view,
                                             G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                               static_cast<GtkApplication*>(self)->window_ = gtk::MainWindow{};
                                               gtk_main_quit();
                                             }),
                                             this);
    window_.window = win;
    window_.view = view;
    if (wc.visible) gtk_widget_show_all(GTK_WIDGET(win));
    return view;
  }

  ApplicationContext context_;
  ShellOptions options_;
  Dispatcher dispatcher_;
  std::function<util::Status()> setup_;
  AppHandle app_;
  gtk::IpcBridge bridge_;
  gtk::WebViews views_;
  WebKitWebView* first_view_ = nullptr;  // loading since start_loading, until run() puts it in the window
  gtk::MainWindow window_;
};

// SIGTERM (a log-out, `kill`, a service manager) and SIGINT (Ctrl+C in a
// terminal) end the event loop as closing the window does, so the program
// shuts down the same way and its databases are closed rather than left
// with their write-ahead files. A signal during start-up takes effect once
// the loop runs.
void end_on_termination_signals() {
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

// A start without a usable display: which one was tried, and how to run the
// program on a machine that has none (a server, a container, a CI runner).
std::string no_display_error() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  std::string tried;
  if (x11 != nullptr && *x11 != '\0') tried = std::string("DISPLAY=") + x11;
  if (wayland != nullptr && *wayland != '\0') {
    tried += (tried.empty() ? "WAYLAND_DISPLAY=" : ", WAYLAND_DISPLAY=") + std::string(wayland);
  }
  if (tried.empty()) tried = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot open the display (" + tried +
         "); the program needs a graphical session. On a machine without one, start it on a virtual display: "
         "xvfb-run -a build/pembrix";
}

}  // namespace

util::Result<std::unique_ptr<Application>> Builder::build(ApplicationContext context) {
  if (options_.automation) {
    // End together with the driving process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  if (!gtk_init_check(nullptr, nullptr)) return util::err(no_display_error());
  end_on_termination_signals();
  auto app = std::make_unique<GtkApplication>(std::move(context), options_, std::move(handler_), std::move(setup_));
  GtkApplication* raw = app.get();
  raw->start_loading();
  PEMBRIX_TRY(set_up, set_up_plugins(raw->dispatcher(), raw->context(), raw->handle(),
                                     [raw] { return raw->window_ops(); }, std::move(plugins_)));
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
