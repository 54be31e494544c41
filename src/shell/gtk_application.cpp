// The Linux application shell: GTK 3 window, WebKitGTK 4.1 web view, the
// "pembrix" URI scheme that serves the embedded assets and carries IPC, and
// the automation hooks WebKitWebDriver drives. The only file that talks to
// GTK and WebKit besides the dialog plug-in's desktop dialogs.
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/gtk_object.h"
#include "shell/paths.h"
#include "shell/plugin_setup.h"
#include "shell/request_json.h"
#include "util/log.h"

namespace shell {
namespace {

using gtk::adopt;
using gtk::on_main_loop;

constexpr const char* kScheme = "pembrix";
constexpr const char* kOrigin = "pembrix://localhost";
constexpr const char* kIpcPrefix = "/__ipc/";
constexpr const char* kMessageHandler = "pembrix";
constexpr const char* kFirstPaintHandler = "firstPaint";

std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void finish(WebKitURISchemeRequest* req, guint status, const std::string& mime, std::string body,
            const std::string* csp = nullptr) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);  // the stream holds its own reference
  auto resp = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(resp.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (csp != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string read_body(WebKitURISchemeRequest* req) {
  std::string body;
  auto in = adopt(webkit_uri_scheme_request_get_http_body(req));
  if (!in) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

class GtkApplication;

class GtkWindowOps final : public WindowOps {
 public:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  void set_background_color(int r, int g, int b, int a) override {
    GdkRGBA c{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    webkit_web_view_set_background_color(view, &c);
  }
  void start_dragging() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    if (gw != nullptr && pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  }
  util::Result<nlohmann::ordered_json> query(const std::string& name) override {
    int w = 0, h = 0;
    if (name == "title") return nlohmann::ordered_json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (name == "inner_size" || name == "outer_size") {
      gtk_window_get_size(window, &w, &h);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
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
};

class GtkApplication final : public Application {
 public:
  GtkApplication(ApplicationContext context, ShellOptions options, CommandHandler handler,
                 std::function<util::Status()> setup)
      : context_(std::move(context)),
        options_(options),
        dispatcher_(&context_.access, std::move(handler)),
        setup_(std::move(setup)) {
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
    create_web_context();
    // Under the driver the view is made when the session asks for it.
    if (options_.automation || context_.config.windows.empty()) return;
    first_view_ = create_view(false);
    webkit_web_view_load_uri(first_view_, start_url(context_.config.windows.front()).c_str());
  }

  util::Status run() override {
    if (context_.config.windows.empty()) return util::err("no window configured");
    if (!options_.automation) create_main_window(first_view_);
    if (setup_) {
      if (auto s = setup_(); !s) return s;
    }
    gtk_main();
    return {};
  }

 private:
  void create_web_context() {
    auto data = app_.paths->app_data_dir();
    std::string base = data ? (data->string() + "/webview") : std::string();
    auto manager = adopt(base.empty() ? webkit_website_data_manager_new(nullptr)
                                      : webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                        "base-cache-directory",
                                                                        (base + "/cache").c_str(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkApplication::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApplication::on_automation_started), this);
    }
  }

  WebKitWebView* create_view(bool for_automation) {
    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), for_automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), for_automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // The interface's own calls take the script-message channel, which goes
    // straight from the page's process to this one; the POST form of
    // serve_ipc answers the same commands for every other caller.
    auto content = adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&GtkApplication::on_script_message), this);
    if (options_.report_first_paint) {
      // Offered only when asked for, so the page's report is a no-op otherwise.
      webkit_user_content_manager_register_script_message_handler(content.get(), kFirstPaintHandler);
      g_signal_connect(content.get(), (std::string("script-message-received::") + kFirstPaintHandler).c_str(),
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         std::fputs("first-paint\n", stdout);
                         std::fflush(stdout);
                         gtk_main_quit();
                       }),
                       nullptr);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings",
                                              settings.get(), "user-content-manager", content.get(),
                                              "is-controlled-by-automation", for_automation, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApplication::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkApplication*>(self)->dispatcher_.page_loaded();
                     }),
                     this);
    return view;
  }

  WebKitWebView* create_main_window(WebKitWebView* view) {
    const WindowConfig& wc = context_.config.windows.front();
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), wc.decorations);
    gtk_window_set_role(GTK_WINDOW(win), wc.label.c_str());
    set_icon(GTK_WINDOW(win));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkApplication*>(self)->window_ = GtkWindowOps{};
                       gtk_main_quit();
                     }),
                     this);
    window_.window = GTK_WINDOW(win);
    window_.view = view;
    if (wc.visible) gtk_widget_show_all(win);
    return view;
  }

  // A url of exactly "index.html" means the origin's root, so the router's
  // first path is "/".
  static std::string start_url(const WindowConfig& wc) {
    std::string root = std::string(kOrigin) + "/";
    return wc.url == "index.html" || wc.url.empty() ? root : root + wc.url;
  }

  void set_icon(GtkWindow* win) {
    const WindowIcon& icon = context_.window_icon;
    if (icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4)) return;
    auto pix = adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                              icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(win, pix.get());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    bool own = u == kOrigin || u.rfind(std::string(kOrigin) + "/", 0) == 0 || u == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pembrix");
    const auto& v = static_cast<GtkApplication*>(self)->context_.product_info.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);  // the session holds its own reference
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                       auto* app = static_cast<GtkApplication*>(me);
                       if (app->window_.view != nullptr) return app->window_.view;
                       return app->create_main_window(app->create_view(true));
                     }),
                     self);
  }

  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
    static_cast<GtkApplication*>(self)->serve(req);
  }

  void serve(WebKitURISchemeRequest* req) {
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    if (path.rfind(kIpcPrefix, 0) == 0) return serve_ipc(req, path.substr(std::char_traits<char>::length(kIpcPrefix)));
    auto asset = serve_asset(context_.assets, path, context_.config.csp);
    if (!asset) return finish(req, 404, "text/plain", "Not found");
    finish(req, 200, asset->mime, std::move(asset->body), asset->csp ? &*asset->csp : nullptr);
  }

  // IPC is accepted only from the application's own page in its own view.
  bool from_own_page(WebKitURISchemeRequest* req) const {
    if (window_.view == nullptr || webkit_uri_scheme_request_get_web_view(req) != window_.view) return false;
    const char* page = webkit_web_view_get_uri(window_.view);
    std::string root = std::string(kOrigin) + "/";
    if (page == nullptr || std::string(page).rfind(root, 0) != 0) return false;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (h != nullptr) {
      const char* origin = soup_message_headers_get_one(h, "Origin");
      if (origin != nullptr && std::string(origin) != kOrigin) return false;
      const char* referer = soup_message_headers_get_one(h, "Referer");
      if (origin == nullptr && referer != nullptr && std::string(referer).rfind(root, 0) != 0) return false;
    }
    return true;
  }

  // A message is the JSON text [command, args]; the reply is the JSON text
  // {"ok": bool, "value": …}, so the page sees the same answers as over POST.
  // A message may also be a list of such pairs, [[command, args], …]: each is
  // dispatched as its own request, in order, and the reply is the list of
  // their answers in the same order, sent once the last one has arrived.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<GtkApplication*>(self)->serve_message(message, reply);
    return TRUE;
  }

  // Gathers the answers of one list message; they may arrive on any thread.
  struct BatchReply {
    std::mutex mutex;
    std::vector<std::string> answers;  // guarded by mutex
    size_t remaining;                  // guarded by mutex
    std::function<void(std::string)> send;

    BatchReply(size_t count, std::function<void(std::string)> deliver)
        : answers(count), remaining(count), send(std::move(deliver)) {}

    void complete(size_t index, std::string envelope) {
      std::unique_lock lock(mutex);
      answers[index] = std::move(envelope);
      if (--remaining != 0) return;
      size_t size = 2;
      for (const auto& a : answers) size += a.size() + 1;
      std::string text;
      text.reserve(size);
      text += '[';
      for (size_t i = 0; i < answers.size(); ++i) {
        if (i != 0) text += ',';
        text += answers[i];
      }
      text += ']';
      answers.clear();
      lock.unlock();
      send(std::move(text));
    }
  };

  // A responder that hands the envelope text of its answer to `deliver`.
  static Responder envelope_responder(std::function<void(std::string)> deliver) {
    return Responder(
        [deliver](bool ok, json value) {
          json envelope = {{"ok", ok}, {"value", std::move(value)}};
          deliver(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
        },
        [deliver](std::string text) { deliver("{\"ok\":true,\"value\":" + text + "}"); });
  }

  static bool is_call(const json& j) { return j.is_array() && j.size() == 2 && j[0].is_string(); }

  void serve_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* page = window_.view ? webkit_web_view_get_uri(window_.view) : nullptr;
    if (page == nullptr || std::string(page).rfind(std::string(kOrigin) + "/", 0) != 0 || !jsc_value_is_string(message)) {
      webkit_script_message_reply_return_error_message(reply, "IPC is only accepted from the application's own page");
      return;
    }
    gtk::OwnedText text(jsc_value_to_string(message));
    ReadMessage read = read_message(text.get());
    if (read.malformed) {
      webkit_script_message_reply_return_error_message(reply, "malformed IPC message");
      return;
    }
    json& parsed = read.value;
    auto context = gtk::share(jsc_value_get_context(message));
    auto held = gtk::share_taken(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
    auto send = [held, context](std::string envelope) {
      on_main_loop([held, context, envelope = std::move(envelope)] {
        auto value = adopt(jsc_value_new_string(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(held.get(), value.get());
      });
    };
    if (!read.batch) {
      Responder responder = envelope_responder(send);
      if (!read.refusals[0].empty()) return responder.reject_text(std::move(read.refusals[0]));
      dispatch_call(std::move(parsed), std::move(responder));
      return;
    }
    auto gathered = std::make_shared<BatchReply>(parsed.size(), send);
    for (size_t i = 0; i < parsed.size(); ++i) {
      auto deliver = [gathered, i](std::string envelope) { gathered->complete(i, std::move(envelope)); };
      if (!is_call(parsed[i])) {
        deliver(R"({"ok":false,"value":"malformed IPC message"})");
        continue;
      }
      Responder responder = envelope_responder(deliver);
      if (!read.refusals[i].empty()) {
        responder.reject_text(std::move(read.refusals[i]));
        continue;
      }
      dispatch_call(std::move(parsed[i]), std::move(responder));
    }
  }

  void dispatch_call(json call, Responder responder) {
    IpcRequest request{call[0].get<std::string>(), std::move(call[1]), "main", "main", app_, std::move(responder)};
    dispatcher_.dispatch(std::move(request), true);
  }

  void serve_ipc(WebKitURISchemeRequest* req, const std::string& encoded_name) {
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (method == nullptr || std::string(method) != "POST") {
      return finish(req, 405, "application/json", nlohmann::ordered_json("IPC requests must be POST").dump());
    }
    if (!from_own_page(req)) {
      return finish(req, 403, "application/json", nlohmann::ordered_json("IPC is only accepted from the application's own page").dump());
    }
    IpcRequest request{url_decode(encoded_name), std::nullopt, "main", "main", app_,
                       Responder([](bool, json) {})};
    std::string body = read_body(req);
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    const char* type = h ? soup_message_headers_get_one(h, "Content-Type") : nullptr;
    bool is_json = type == nullptr || std::string(type).find("application/json") != std::string::npos;
    if (is_json) {
      if (body.empty()) {
        request.args = json::object();
      } else {
        ReadRequest read = read_arguments(request.command, body);
        if (read.malformed) return finish(req, 400, "application/json", json("invalid JSON arguments").dump());
        if (!read.refusal.empty()) {
          return finish(req, 400, "application/json",
                        json(read.refusal).dump(-1, ' ', false, json::error_handler_t::replace));
        }
        request.args = std::move(read.value);
      }
    }
    auto held = gtk::share(req);
    auto send = [held](bool ok, std::string body) {
      on_main_loop([held, ok, body = std::move(body)]() mutable {
        finish(held.get(), ok ? 200 : 400, "application/json", std::move(body));
      });
    };
    request.responder = Responder(
        [send](bool ok, json value) { send(ok, value.dump(-1, ' ', false, json::error_handler_t::replace)); },
        [send](std::string text) { send(true, std::move(text)); });
    dispatcher_.dispatch(std::move(request), true);
  }

  ApplicationContext context_;
  ShellOptions options_;
  Dispatcher dispatcher_;
  std::function<util::Status()> setup_;
  AppHandle app_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* first_view_ = nullptr;  // loading since start_loading, until run() puts it in the window
  GtkWindowOps window_;
};

}  // namespace

util::Result<std::unique_ptr<Application>> Builder::build(ApplicationContext context) {
  if (options_.automation) {
    // End together with the driving process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  if (!gtk_init_check(nullptr, nullptr)) return util::err("cannot open the display");
  auto app = std::make_unique<GtkApplication>(std::move(context), options_, std::move(handler_), std::move(setup_));
  GtkApplication* raw = app.get();
  raw->start_loading();
  auto set_up = set_up_plugins(raw->dispatcher(), raw->context(), raw->handle(), [raw] { return raw->window_ops(); },
                               std::move(plugins_));
  if (!set_up) return std::move(set_up).take_error();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
