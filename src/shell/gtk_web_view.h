// The web view: the web context every view shares, with the "pembrix" URI
// scheme that serves the embedded assets (its IPC path goes to the bridge),
// each view's settings and navigation policy, and the automation hook
// WebKitWebDriver drives.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/application.h"
#include "shell/context.h"

namespace shell::gtk {

class IpcBridge;

inline constexpr const char* kOrigin = "pembrix://localhost";

// Answers a scheme request with `body`, never cached; `csp`, when given,
// becomes the Content-Security-Policy header.
void respond(WebKitURISchemeRequest* req, guint status, const std::string& mime, std::string body,
             const std::string* csp = nullptr);

// The first address of a window: a url of exactly "index.html" means the
// origin's root, so the router's first path is "/".
std::string start_url(const WindowConfig& config);

class WebViews {
 public:
  // `page_committed` runs whenever a view commits a page; `automation_view`
  // gives the view a WebDriver session drives, making it when there is none.
  WebViews(const ApplicationContext& context, ShellOptions options, IpcBridge& bridge,
           std::function<void()> page_committed, std::function<WebKitWebView*()> automation_view)
      : context_(context),
        options_(options),
        bridge_(bridge),
        page_committed_(std::move(page_committed)),
        automation_view_(std::move(automation_view)) {}

  // Makes the web context, its website data kept under
  // <application data>/webview; without that folder, nothing is kept.
  void create_context(const PathResolver& paths);
  WebKitWebView* create_view(bool for_automation);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
  void serve(WebKitURISchemeRequest* req);

  const ApplicationContext& context_;
  ShellOptions options_;
  IpcBridge& bridge_;
  std::function<void()> page_committed_;
  std::function<WebKitWebView*()> automation_view_;
  WebKitWebContext* web_context_ = nullptr;
  // When the page was last loaded again after its web process ended, and
  // how many times in a row that came soon after the one before.
  gint64 reloaded_at_us_ = 0;
  int quick_reloads_ = 0;
};

}  // namespace shell::gtk
