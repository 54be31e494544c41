#include "shell/gtk_ipc_bridge.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "shell/gtk_object.h"
#include "shell/gtk_web_view.h"
#include "shell/request_json.h"
#include "wire/json_writer.h"

namespace shell::gtk {
namespace {

constexpr const char* kMessageHandler = "pembrix";
constexpr const char* kNotOwnPage = "IPC is only accepted from the application's own page";
constexpr const char* kMalformed = "malformed IPC message";
constexpr const char* kHeldAnswerHandler = "pembrixAnswer";
constexpr const char* kNoHeldAnswer = "no such held answer";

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

std::string value_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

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
Responder envelope_responder(std::function<void(std::string)> deliver) {
  return Responder([deliver](bool ok, json value) { deliver(envelope(ok, value)); },
                   [deliver](std::string text) { deliver(envelope_text(true, text)); });
}

bool is_call(const json& j) { return j.is_array() && j.size() == 2 && j[0].is_string(); }

// 128 bits from the system's generator as 32 hex digits; none when it
// cannot give them.
std::optional<std::string> random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Answers `reply` with `text`, which it takes over.
void return_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string* text) {
  GBytes* bytes =
      g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  auto value = adopt(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

// The answers held for the main view's page, each under its token, with how
// much of it the page has read. Used on the main loop only.
class HeldAnswers {
 public:
  unsigned page() const { return page_; }

  // Keeps `text` for the page numbered `page`; an answer whose page has gone
  // is not kept, since nobody would read it.
  void keep(unsigned page, std::string token, std::string text) {
    if (page == page_) answers_.insert_or_assign(std::move(token), Held{std::move(text), 0});
  }

  // The next part of the answer under `token`, at most kLongestReply long;
  // the answer is dropped with its last part.
  std::optional<std::string> next_part(std::string_view token) {
    auto it = answers_.find(std::string(token));
    if (it == answers_.end()) return std::nullopt;
    Held& held = it->second;
    std::string part = held.text.substr(held.read, kLongestReply);
    held.read += part.size();
    if (held.read >= held.text.size()) answers_.erase(it);
    return part;
  }

  void next_page() {
    ++page_;
    answers_.clear();
  }

 private:
  struct Held {
    std::string text;
    size_t read;
  };
  unsigned page_ = 0;
  std::unordered_map<std::string, Held> answers_;
};

IpcBridge::IpcBridge(Dispatcher& dispatcher, const AppHandle& app, std::function<WebKitWebView*()> main_view)
    : dispatcher_(dispatcher), app_(app), main_view_(std::move(main_view)), held_(std::make_shared<HeldAnswers>()) {}

void IpcBridge::page_changed() { held_->next_page(); }

std::string envelope_text(bool ok, std::string_view value_text) {
  std::string text;
  text.reserve(value_text.size() + 24);
  text += ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  text += value_text;
  text += '}';
  return text;
}

std::string envelope(bool ok, const json& value) { return envelope_text(ok, value_text(value)); }

bool IpcBridge::is_own_page(WebKitWebView* sender, const char* origin, const char* referer) const {
  WebKitWebView* main = main_view_();
  if (main == nullptr || sender != main) return false;
  const std::string root = std::string(kOrigin) + "/";
  const char* page = webkit_web_view_get_uri(main);
  if (page == nullptr || std::string(page).rfind(root, 0) != 0) return false;
  if (origin != nullptr && std::string(origin) != kOrigin) return false;
  if (origin == nullptr && referer != nullptr && std::string(referer).rfind(root, 0) != 0) return false;
  return true;
}

void IpcBridge::attach(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&IpcBridge::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHeldAnswerHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHeldAnswerHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<IpcBridge*>(self)->serve_part(content, message, reply);
                     return TRUE;
                   }),
                   this);
}

bool IpcBridge::from_own_page(WebKitUserContentManager* content) const {
  // Each view has a content manager of its own, so the one that received
  // the message names the view that sent it.
  WebKitWebView* main = main_view_();
  WebKitWebView* sender =
      main != nullptr && webkit_web_view_get_user_content_manager(main) == content ? main : nullptr;
  return is_own_page(sender, nullptr, nullptr);
}

// A message on the held-answer channel is the token; the reply is the next
// part of that answer.
void IpcBridge::serve_part(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!from_own_page(content) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return;
  }
  OwnedText token(jsc_value_to_string(message));
  std::optional<std::string> part = held_->next_part(token.get());
  if (!part) {
    webkit_script_message_reply_return_error_message(reply, kNoHeldAnswer);
    return;
  }
  return_text(reply, jsc_value_get_context(message), new std::string(std::move(*part)));
}

// A message is the JSON text [command, args]; the reply is its envelope text.
// A message may also be a list of such pairs, [[command, args], …]: each is
// dispatched as its own request, in order, and the reply is the list of
// their envelopes in the same order, sent once the last one has arrived.
gboolean IpcBridge::on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<IpcBridge*>(self)->serve_message(content, message, reply);
  return TRUE;
}

void IpcBridge::serve_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!from_own_page(content) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return;
  }
  OwnedText text(jsc_value_to_string(message));
  ReadMessage read = read_message(text.get());
  if (read.malformed) {
    webkit_script_message_reply_return_error_message(reply, kMalformed);
    return;
  }
  json& parsed = read.value;
  auto context = share(jsc_value_get_context(message));
  auto held = share_taken(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
  // The text is made ASCII on the answering thread, so the web view keeps it
  // as one byte per character without converting it to UTF-16 and copying
  // it again; a long one is held for the page to read (kLongestReply).
  auto answers = held_;
  const unsigned page = held_->page();
  auto send = [held, context, answers, page](std::string envelope) {
    auto* text = new std::string(wire::ascii_json_text(std::move(envelope)));
    on_main_loop([held, context, answers, page, text] {
      if (text->size() > kLongestReply) {
        if (std::optional<std::string> token = random_token()) {
          const size_t parts = (text->size() + kLongestReply - 1) / kLongestReply;
          std::string reply_text = "{\"held\":\"" + *token + "\",\"length\":" + std::to_string(text->size()) +
                                   ",\"parts\":" + std::to_string(parts) + "}";
          answers->keep(page, std::move(*token), std::move(*text));
          *text = std::move(reply_text);
        }
      }
      return_text(held.get(), context.get(), text);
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
      deliver(envelope(false, json(kMalformed)));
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

void IpcBridge::dispatch_call(json call, Responder responder) {
  IpcRequest request{call[0].get<std::string>(), std::move(call[1]), "main", "main", app_, std::move(responder)};
  dispatcher_.dispatch(std::move(request), true);
}

void IpcBridge::serve_post(WebKitURISchemeRequest* req, std::string_view encoded_name) {
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method == nullptr || std::string(method) != "POST") {
    return respond(req, 405, "application/json", json("IPC requests must be POST").dump());
  }
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  const char* referer = h ? soup_message_headers_get_one(h, "Referer") : nullptr;
  if (!is_own_page(webkit_uri_scheme_request_get_web_view(req), origin, referer)) {
    return respond(req, 403, "application/json", json(kNotOwnPage).dump());
  }
  IpcRequest request{url_decode(encoded_name), std::nullopt, "main", "main", app_, Responder([](bool, json) {})};
  std::string body = read_body(req);
  const char* type = h ? soup_message_headers_get_one(h, "Content-Type") : nullptr;
  bool is_json = type == nullptr || std::string(type).find("application/json") != std::string::npos;
  if (is_json) {
    if (body.empty()) {
      request.args = json::object();
    } else {
      ReadRequest read = read_arguments(request.command, body);
      if (read.malformed) return respond(req, 400, "application/json", json("invalid JSON arguments").dump());
      if (!read.refusal.empty()) return respond(req, 400, "application/json", value_text(json(read.refusal)));
      request.args = std::move(read.value);
    }
  }
  auto held = share(req);
  auto send = [held](bool ok, std::string body) {
    on_main_loop([held, ok, body = std::move(body)]() mutable {
      respond(held.get(), ok ? 200 : 400, "application/json", std::move(body));
    });
  };
  request.responder = Responder([send](bool ok, json value) { send(ok, value_text(value)); },
                                [send](std::string text) { send(true, std::move(text)); });
  dispatcher_.dispatch(std::move(request), true);
}

}  // namespace shell::gtk
