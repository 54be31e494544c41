// The IPC bridge: the page's two channels to the dispatcher. The interface's
// own calls take the script-message channel, which goes straight from the
// page's process to this one; a POST to pembrix://localhost/__ipc/<command>
// answers the same commands for every other caller. Both accept calls from
// our own page only, by one check, and write their answers with one writer;
// a long script-message answer is read in parts (kLongestReply).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/ipc.h"

namespace shell::gtk {

inline constexpr const char* kIpcPrefix = "/__ipc/";
// A script-message reply is made into a string on the main loop in one step,
// which for a long answer (a list of thousands of rows) holds the window up.
// So a reply longer than this is held here instead, under a one-time random
// token, and the reply is {"held":"<token>","length":<characters>,"parts":<n>}:
// the page reads the answer in n parts of at most this length, one message
// each on the "pembrixAnswer" channel, whose message is the token, the parts
// coming in the order asked for. A held answer is dropped with its last part,
// or when its page goes away.
inline constexpr size_t kLongestReply = 128 * 1024;

class HeldAnswers;

// The script-message envelope of one answer, {"ok": <ok>, "value": <value>},
// so the page sees the same answers over both channels. `value_text` is the
// value's JSON text.
std::string envelope_text(bool ok, std::string_view value_text);
std::string envelope(bool ok, const json& value);

class IpcBridge {
 public:
  // `main_view` gives the main window's view, or null while there is none.
  IpcBridge(Dispatcher& dispatcher, const AppHandle& app, std::function<WebKitWebView*()> main_view);

  // Offers the script-message channel to the pages of the view that uses
  // `content`.
  void attach(WebKitUserContentManager* content);

  // Answers a request to the IPC path; `encoded_name` is the URL-encoded
  // command name that follows the prefix.
  void serve_post(WebKitURISchemeRequest* req, std::string_view encoded_name);

  // The main view committed a page: the answers held for the one before are
  // dropped, and answers still on their way to it are not kept.
  void page_changed();

 private:
  // Our own page: `sender` is the main window's view, which shows a page of
  // our origin. A scheme request also passes its headers: an Origin, where
  // sent, must be our origin, and without one a Referer, where sent, a page
  // of it.
  bool is_own_page(WebKitWebView* sender, const char* origin, const char* referer) const;
  // The sender of a script message, named by its view's content manager, is
  // our own page.
  bool from_own_page(WebKitUserContentManager* content) const;

  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void serve_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
  void serve_part(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch_call(json call, Responder responder);

  Dispatcher& dispatcher_;
  const AppHandle& app_;
  std::function<WebKitWebView*()> main_view_;
  // Shared with the replies still on their way, which may outlive the bridge.
  std::shared_ptr<HeldAnswers> held_;
};

}  // namespace shell::gtk
