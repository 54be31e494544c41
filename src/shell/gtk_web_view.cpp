/*
 * Sets up the web context and its views, and answers the requests their pages make. create_context
 * must run first, because create_view builds on the context it stores. A page's request enters
 * through on_scheme_request and goes to serve, which hands IPC paths to the bridge and answers the
 * rest from the assets through respond. Several callbacks hold the WebViews object as a bare
 * pointer, so it must outlive the context and the views. The reload time and count live on that
 * object and are shared by its views.
 */
#include "shell/gtk_web_view.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "shell/gtk_ipc_bridge.h"
#include "shell/gtk_object.h"

namespace shell::gtk {
namespace {

constexpr const char* kScheme = "pembrix";
constexpr const char* kFirstPaintHandler = "firstPaint";
constexpr const char* kMainLoopHoldsHandler = "mainLoopHolds";

// For the data-access benchmark: a timer due every few milliseconds, whose
// lateness is how long something else held the main loop. Each question on
// the channel is answered with the longest hold, in milliseconds, since the
// one before it.
class MainLoopHolds {
 public:
  void start() {
    if (started_) return;
    started_ = true;
    // Without a starting time, the first tick would measure from 0 and record a huge hold.
    last_ = g_get_monotonic_time();
    g_timeout_add(kIntervalMs, &MainLoopHolds::tick, this);
  }

  // Empties the record as it reads it, so a hold is told in one answer only. The tick also moves
  // last_ forward, which keeps the timer's next tick from counting the same wait again.
  double take_longest_ms() {
    tick(this);  // a hold that is still being caught up counts too
    double ms = static_cast<double>(longest_us_) / 1000.0;
    longest_us_ = 0;
    return ms;
  }

 private:
  static constexpr guint kIntervalMs = 2;

  static gboolean tick(gpointer self) {
    auto* me = static_cast<MainLoopHolds*>(self);
    gint64 now = g_get_monotonic_time();
    // The time beyond the 2 ms expected between ticks: if 52,000 us have passed, late is 50,000
    // us, answered as 50.0 ms. A tick that comes early, as one from take_longest_ms can, gives a
    // negative value, which cannot replace longest_us_ because that is at least 0.
    gint64 late = now - me->last_ - gint64{kIntervalMs} * 1000;
    if (late > me->longest_us_) me->longest_us_ = late;
    me->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  bool started_ = false;
  gint64 last_ = 0;
  gint64 longest_us_ = 0;
};

// One instance for the whole process, so an answer given to one view clears the record for the
// others too.
MainLoopHolds& main_loop_holds() {
  static MainLoopHolds holds;
  return holds;
}

}  // namespace

void respond(WebKitURISchemeRequest* req, guint status, const std::string& mime, std::string body,
             const std::string* csp) {
  // The bytes borrow the string's buffer instead of copying it, so the string lives on the heap
  // until the last reference to the bytes is gone and the free function deletes it.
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
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string start_url(const WindowConfig& wc) {
  std::string root = std::string(kOrigin) + "/";
  return wc.url == "index.html" || wc.url.empty() ? root : root + wc.url;
}

void WebViews::create_context(const PathResolver& paths) {
  auto data = paths.app_data_dir();
  std::string base = data ? (data->string() + "/webview") : std::string();
  auto manager = adopt(base.empty() ? webkit_website_data_manager_new(nullptr)
                                    : webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                      "base-cache-directory",
                                                                      (base + "/cache").c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &WebViews::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&WebViews::on_automation_started), this);
  }
}

WebKitWebView* WebViews::create_view(bool for_automation) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), for_automation);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), for_automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Every view has a content manager of its own, which the bridge reads as
  // the sender of a script message.
  auto content = adopt(webkit_user_content_manager_new());
  bridge_.attach(content.get());
  if (options_.report_first_paint) {
    // Offered only when asked for, so the page's report is a no-op otherwise.
    webkit_user_content_manager_register_script_message_handler(content.get(), kFirstPaintHandler);
    // The detail after "::" limits the handler to messages sent under this one name.
    g_signal_connect(content.get(), (std::string("script-message-received::") + kFirstPaintHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                       std::fputs("first-paint\n", stdout);
                       // Output to a pipe is buffered, so without the flush a waiting reader might
                       // not see the line yet.
                       std::fflush(stdout);
                       gtk_main_quit();
                     }),
                     nullptr);
  }
  if (options_.report_main_loop_holds) {
    main_loop_holds().start();
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMainLoopHoldsHandler,
                                                                           nullptr);
    g_signal_connect(content.get(),
                     (std::string("script-message-with-reply-received::") + kMainLoopHoldsHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       // The number is made in the JavaScript context the message came from.
                       // Returning TRUE below tells WebKit that the reply is dealt with here.
                       auto value = adopt(jsc_value_new_number(jsc_value_get_context(message),
                                                               main_loop_holds().take_longest_ms()));
                       webkit_script_message_reply_return_value(reply, value.get());
                       return TRUE;
                     }),
                     nullptr);
  }
  // The context and the automation flag can be set only at construction, hence the property list.
  // The new view has a floating reference, which the container it is added to takes over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings",
                                            settings.get(), "user-content-manager", content.get(),
                                            "is-controlled-by-automation", for_automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebViews::on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WebViews::on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViews*>(self)->page_committed_();
                   }),
                   this);
  return view;
}

// Only our own origin (and the empty page) may be shown, and no page opens a
// window of its own.
gboolean WebViews::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // This check has to come first: the cast below holds for navigation and new-window decisions,
  // not for a response.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  bool own = u == kOrigin || u.rfind(std::string(kOrigin) + "/", 0) == 0 || u == "about:blank";
  // A new window is refused even for an address of our own. TRUE says the decision is made; FALSE
  // leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A web process that crashed, or was ended for its memory, leaves the window
// blank. Everything the page shows lives in the host, so the page is loaded
// again; one that takes its process down again within seconds each time is
// left after a few tries rather than loaded without end.
void WebViews::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* me = static_cast<WebViews*>(self);
  constexpr gint64 kSoonAfterUs = 10 * G_USEC_PER_SEC;
  constexpr int kQuickReloads = 3;
  const gint64 now = g_get_monotonic_time();
  // Zero means there was no reload yet, so the first failure does not count as a quick one.
  const bool soon_after = me->reloaded_at_us_ != 0 && now - me->reloaded_at_us_ < kSoonAfterUs;
  // If the process ends right after each load, the count goes 0, 1, 2 with a reload each time,
  // then reaches 3, and the fourth failure gets no reload. A failure 10 seconds or more after the
  // last reload sets it back to 0.
  me->quick_reloads_ = soon_after ? me->quick_reloads_ + 1 : 0;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  if (me->quick_reloads_ >= kQuickReloads) {
    std::fprintf(stderr, "The page's web process %s again; the page is not loaded again\n", why);
    return;
  }
  std::fprintf(stderr, "The page's web process %s; loading the page again\n", why);
  me->reloaded_at_us_ = now;
  webkit_web_view_reload(view);
}

void WebViews::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pembrix");
  const auto& v = static_cast<WebViews*>(self)->context_.product_info.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);  // the session holds its own reference
  // WebKit emits this when the driver needs a view, and expects one built with
  // is-controlled-by-automation set, as create_view(true) does.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                     return static_cast<WebViews*>(me)->automation_view_();
                   }),
                   self);
}

void WebViews::on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<WebViews*>(self)->serve(req);
}

void WebViews::serve(WebKitURISchemeRequest* req) {
  std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
  if (path.rfind(kIpcPrefix, 0) == 0) {
    // The text handed on points into the local path, so it is valid only until this function
    // returns.
    return bridge_.serve_post(req, std::string_view(path).substr(std::char_traits<char>::length(kIpcPrefix)));
  }
  auto asset = serve_asset(context_.assets, path, context_.config.csp);
  if (!asset) return respond(req, 404, "text/plain", "Not found");
  // The policy pointer refers into asset, which outlives the call. Only the body is moved out, so
  // the type and the policy can still be read.
  respond(req, 200, asset->mime, std::move(asset->body), asset->csp ? &*asset->csp : nullptr);
}

}  // namespace shell::gtk
