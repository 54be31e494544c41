// The IPC bridge: the page's two channels to the dispatcher. The interface's
// own calls take the script-message channel, which goes straight from the
// page's process to this one; a POST to pembrix://localhost/__ipc/<command>
// answers the same commands for every other caller. Both accept calls from
// our own page only, by one check, and write their answers with one writer.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/ipc.h"

namespace shell::gtk {

inline constexpr const char* kIpcPrefix = "/__ipc/";

// The script-message envelope of one answer, {"ok": <ok>, "value": <value>},
// so the page sees the same answers over both channels. `value_text` is the
// value's JSON text.
std::string envelope_text(bool ok, std::string_view value_text);
std::string envelope(bool ok, const json& value);

class IpcBridge {
 public:
  // `main_view` gives the main window's view, or null while there is none.
  IpcBridge(Dispatcher& dispatcher, const AppHandle& app, std::function<WebKitWebView*()> main_view)
      : dispatcher_(dispatcher), app_(app), main_view_(std::move(main_view)) {}

  // Offers the script-message channel to the pages of the view that uses
  // `content`.
  void attach(WebKitUserContentManager* content);

  // Answers a request to the IPC path; `encoded_name` is the URL-encoded
  // command name that follows the prefix.
  void serve_post(WebKitURISchemeRequest* req, std::string_view encoded_name);

 private:
  // Our own page: `sender` is the main window's view, which shows a page of
  // our origin. A scheme request also passes its headers: an Origin, where
  // sent, must be our origin, and without one a Referer, where sent, a page
  // of it.
  bool is_own_page(WebKitWebView* sender, const char* origin, const char* referer) const;

  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void serve_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch_call(json call, Responder responder);

  Dispatcher& dispatcher_;
  const AppHandle& app_;
  std::function<WebKitWebView*()> main_view_;
};

}  // namespace shell::gtk
