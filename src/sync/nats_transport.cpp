#include "sync/nats_transport.h"

#include <nats/nats.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "crypto/secure_memory.h"
#include "sync/nkey.h"
#include "sync/record_json.h"
#include "wire/json_writer.h"

namespace devsync {

// One live connection with the options it was made from. The nkey seed stays
// here, in memory, for the sign callback of every (re)connect, and is wiped
// when the last handle goes.
class NatsConnection {
 public:
  NatsConnection() = default;
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;
  ~NatsConnection() {
    if (conn != nullptr) natsConnection_Destroy(conn);  // closes it first
    if (opts != nullptr) natsOptions_Destroy(opts);
    crypto::wipe(seed.data(), seed.size());
  }

  natsConnection* conn = nullptr;
  natsOptions* opts = nullptr;
  std::string seed;
};

// The JetStream API on a connection: the default prefix, no domain, and the
// client's default request wait. It holds a second handle of the
// connection, so the connection lives until both the holder's client and
// its context are gone.
class JetStreamContext {
 public:
  explicit JetStreamContext(std::shared_ptr<NatsConnection> c) : connection(std::move(c)) {}
  std::shared_ptr<NatsConnection> connection;
  std::string prefix{kApiPrefix};
  std::int64_t wait_ms = 5000;

  natsConnection* raw() const { return connection->conn; }
};

namespace {

constexpr std::uint64_t kMaxMessages = 100000;
constexpr std::uint64_t kMaxAgeNanos = 2'592'000ull * 1'000'000'000ull;  // 30 days

// The library's text for a failed call: the detail it recorded for this
// status on this thread when there is one, its status name otherwise.
std::string nats_error(natsStatus s) {
  natsStatus last_status = NATS_OK;
  const char* last = nats_GetLastError(&last_status);
  if (last != nullptr && *last != '\0' && last_status == s) return last;
  return natsStatus_GetText(s);
}

struct ApiError {
  int code = 0;
  std::string text;
};

// One request of the JetStream API and its JSON answer.
util::Result<nlohmann::json> api_request(const JetStreamContext& js, const std::string& subject,
                                         std::string_view body) {
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_Request(&reply, js.raw(), subject.c_str(), body.data(), static_cast<int>(body.size()),
                                        js.wait_ms);
  if (s != NATS_OK) return util::err(nats_error(s));
  const char* data = natsMsg_GetData(reply);
  auto parsed = nlohmann::json::parse(data, data + natsMsg_GetDataLength(reply), nullptr, false);
  natsMsg_Destroy(reply);
  if (parsed.is_discarded() || !parsed.is_object()) return util::err("invalid JetStream API response");
  return parsed;
}

std::optional<ApiError> api_error(const nlohmann::json& answer) {
  auto it = answer.find("error");
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  ApiError e;
  if (auto c = it->find("code"); c != it->end() && c->is_number_integer()) e.code = c->get<int>();
  if (auto d = it->find("description"); d != it->end() && d->is_string()) e.text = d->get<std::string>();
  if (e.text.empty()) e.text = "JetStream API error " + std::to_string(e.code);
  return e;
}

// The API answer, or its error as the one text.
util::Result<nlohmann::json> api_call(const JetStreamContext& js, const std::string& subject, std::string_view body) {
  auto answer = api_request(js, subject, body);
  if (!answer) return answer;
  if (auto e = api_error(*answer)) return util::err(e->text);
  return answer;
}

natsStatus sign_nonce(char** /*custom_error*/, unsigned char** signature, int* length, const char* nonce,
                      void* closure) {
  return nats_Sign(static_cast<NatsConnection*>(closure)->seed.c_str(), nonce, signature, length);
}

// Fills the options with the configured server and credentials; nothing
// else is set, so the client's defaults apply (one connect attempt).
util::Status set_options(NatsConnection& c, const SyncConfig& config) {
  natsStatus s = natsOptions_Create(&c.opts);
  if (s == NATS_OK) s = natsOptions_SetURL(c.opts, config.server_url.c_str());
  if (s != NATS_OK) return util::err(nats_error(s));
  if (const auto* up = std::get_if<NatsAuth::UserPass>(&config.nats_auth.value)) {
    s = natsOptions_SetUserInfo(c.opts, up->username.c_str(), up->password.c_str());
  } else if (const auto* t = std::get_if<NatsAuth::Token>(&config.nats_auth.value)) {
    s = natsOptions_SetToken(c.opts, t->token.c_str());
  } else {
    c.seed = std::get<NatsAuth::NKey>(config.nats_auth.value).seed;
    auto pub = nkey_public_key(c.seed);
    if (!pub) return std::move(pub).take_error();
    s = natsOptions_SetNKey(c.opts, pub->c_str(), sign_nonce, &c);
  }
  if (s != NATS_OK) return util::err(nats_error(s));
  return {};
}

void receive_error(std::string_view text) { std::fprintf(stderr, "Error receiving message: %.*s\n", static_cast<int>(text.size()), text.data()); }

void ack_error(std::string_view text) { std::fprintf(stderr, "Failed to ack message: %.*s\n", static_cast<int>(text.size()), text.data()); }

util::Status publish_ack(natsConnection* conn, const std::string& reply, AckKind kind) {
  std::string_view body = kind == AckKind::Ack ? "" : (kind == AckKind::Nak ? "-NAK" : "+TERM");
  natsStatus s = natsConnection_Publish(conn, reply.c_str(), body.data(), static_cast<int>(body.size()));
  if (s != NATS_OK) return util::err(nats_error(s));
  return {};
}

util::Status ensure_consumer(const JetStreamContext& js, std::string_view group, std::string_view device_id) {
  const std::string name = consumer_name(group, device_id);
  const std::string api = js.prefix + ".CONSUMER.";
  auto info = api_request(js, api + "INFO." + std::string(kStreamName) + "." + name, "");
  if (!info) return util::err("Failed to create consumer: " + info.error());
  auto e = api_error(*info);
  if (!e) return {};
  if (e->code != 404) return util::err("Failed to create consumer: " + e->text);
  const std::string subject =
      api + "CREATE." + std::string(kStreamName) + "." + name + ".pembrix." + std::string(group) + ".>";
  auto created = api_call(js, subject, consumer_create_json(group, device_id));
  if (!created) return util::err("Failed to create consumer: " + created.error());
  return {};
}

// A status message of a pull request (no body, a "Status" header): its code.
std::optional<std::string> status_of(natsMsg* msg) {
  if (natsMsg_GetDataLength(msg) != 0) return std::nullopt;
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, "Status", &value) != NATS_OK || value == nullptr) return std::nullopt;
  return std::string(value);
}

MessageHeaders headers_of(natsMsg* msg) {
  MessageHeaders out;
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(msg, &keys, &count) != NATS_OK || keys == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(msg, keys[i], &value) == NATS_OK && value != nullptr) out.emplace_back(keys[i], value);
  }
  free(static_cast<void*>(keys));
  return out;
}

std::string description_of(natsMsg* msg) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, "Description", &value) == NATS_OK && value != nullptr) return value;
  return {};
}

}  // namespace

std::string change_subject(std::string_view group, const SyncMessage& message) {
  std::string s = "pembrix.";
  s.append(group).append(".").append(table_from_entity_type(message.entity_type)).append(".");
  s.append(to_text(message.operation));
  return s;
}

std::string consumer_name(std::string_view group, std::string_view device_id) {
  std::string s = "pembrix-";
  s.append(group).append("-").append(device_id);
  return s;
}

std::string stream_config_json() {
  wire::JsonWriter w;
  w.begin_object();
  w.key("name");
  w.string(kStreamName);
  w.key("subjects");
  w.begin_array();
  w.string("pembrix.>");
  w.end_array();
  w.key("retention");
  w.string("limits");
  w.key("max_consumers");
  w.uint(0);
  w.key("max_msgs");
  w.uint(kMaxMessages);
  w.key("max_bytes");
  w.uint(0);
  w.key("max_age");
  w.uint(kMaxAgeNanos);
  w.key("max_msgs_per_subject");
  w.uint(0);
  w.key("discard");
  w.string("old");
  w.key("storage");
  w.string("file");
  w.key("num_replicas");
  w.uint(0);
  w.end_object();
  return std::move(w).text();
}

std::string consumer_create_json(std::string_view group, std::string_view device_id) {
  wire::JsonWriter w;
  w.begin_object();
  w.key("stream_name");
  w.string(kStreamName);
  w.key("config");
  w.begin_object();
  w.key("durable_name");
  w.string(consumer_name(group, device_id));
  w.key("deliver_policy");
  w.string("all");
  w.key("ack_policy");
  w.string("explicit");
  w.key("replay_policy");
  w.string("instant");
  w.key("filter_subject");
  w.string("pembrix." + std::string(group) + ".>");
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

util::Status connect_and_ensure_stream(NatsSyncClient& holder, SyncConfig config) {
  *holder.state->write() = SyncState::connecting();
  auto conn = std::make_shared<NatsConnection>();
  if (auto s = set_options(*conn, config); !s) return util::err("Failed to connect to NATS: " + s.error());
  if (natsStatus s = natsConnection_Connect(&conn->conn, conn->opts); s != NATS_OK) {
    conn->conn = nullptr;
    return util::err("Failed to connect to NATS: " + nats_error(s));
  }
  auto js = std::make_shared<JetStreamContext>(conn);
  const std::string stream_api = js->prefix + ".STREAM.";
  // Whatever the lookup's failure (a missing stream, a time-out), creating
  // the stream decides; an existing stream is used as it is.
  if (!api_call(*js, stream_api + "INFO." + std::string(kStreamName), "")) {
    auto created = api_call(*js, stream_api + "CREATE." + std::string(kStreamName), stream_config_json());
    if (!created) return util::err("Failed to create JetStream stream: " + created.error());
  }
  *holder.client->write() = std::move(conn);
  *holder.jetstream->write() = std::move(js);
  *holder.config->write() = std::move(config);
  *holder.state->write() = SyncState::connected();
  return {};
}

util::Status publish_message(const NatsSyncClient& holder, std::string_view group, const SyncMessage& message,
                             const MessageHeaders& headers) {
  auto js = holder.jetstream->read();
  if (!*js) return util::err("Not connected to NATS");
  const std::string subject = change_subject(group, message);
  const std::string body = write_json(message);
  natsMsg* out = nullptr;
  natsStatus s = natsMsg_Create(&out, subject.c_str(), nullptr, body.data(), static_cast<int>(body.size()));
  for (const auto& [key, value] : headers) {
    if (s == NATS_OK) s = natsMsgHeader_Set(out, key.c_str(), value.c_str());
  }
  natsMsg* reply = nullptr;
  if (s == NATS_OK) s = natsConnection_RequestMsg(&reply, (*js)->raw(), out, (*js)->wait_ms);
  natsMsg_Destroy(out);
  if (s == NATS_TIMEOUT || s == NATS_NO_RESPONDERS) return util::err("Failed to confirm message: " + nats_error(s));
  if (s != NATS_OK) return util::err("Failed to publish message: " + nats_error(s));
  const char* data = natsMsg_GetData(reply);
  auto ack = nlohmann::json::parse(data, data + natsMsg_GetDataLength(reply), nullptr, false);
  natsMsg_Destroy(reply);
  if (ack.is_discarded() || !ack.is_object()) return util::err("Failed to confirm message: invalid acknowledgement");
  if (auto e = api_error(ack)) return util::err("Failed to confirm message: " + e->text);
  if (!ack.contains("seq")) return util::err("Failed to confirm message: invalid acknowledgement");
  return {};
}

util::Result<std::vector<PulledMessage>> pull_messages(const NatsSyncClient& holder, std::string_view group,
                                                       std::string_view device_id, unsigned max) {
  auto js = holder.jetstream->read();
  if (!*js) return util::err("Not connected to NATS JetStream");
  const JetStreamContext& ctx = **js;
  if (auto info = api_call(ctx, ctx.prefix + ".STREAM.INFO." + std::string(kStreamName), ""); !info) {
    return util::err("Failed to get stream: " + info.error());
  }
  if (auto s = ensure_consumer(ctx, group, device_id); !s) return std::move(s).take_error();

  // The library's own fetch can end a no-wait batch early, so the pull
  // request is sent by hand and its replies read from an inbox until the
  // server's end-of-batch status (404 no messages, 408 request done) or a
  // full batch.
  natsInbox* inbox = nullptr;
  natsSubscription* sub = nullptr;
  natsStatus s = natsInbox_Create(&inbox);
  if (s == NATS_OK) s = natsConnection_SubscribeSync(&sub, ctx.raw(), inbox);
  const std::string next = ctx.prefix + ".CONSUMER.MSG.NEXT." + std::string(kStreamName) + "." +
                           consumer_name(group, device_id);
  const std::string request = "{\"batch\":" + std::to_string(max) + ",\"no_wait\":true}";
  if (s == NATS_OK) {
    s = natsConnection_PublishRequest(ctx.raw(), next.c_str(), inbox, request.data(), static_cast<int>(request.size()));
  }
  if (s != NATS_OK) {
    std::string text = nats_error(s);
    natsSubscription_Destroy(sub);
    natsInbox_Destroy(inbox);
    return util::err("Failed to fetch messages: " + text);
  }

  std::vector<PulledMessage> out;
  for (unsigned delivered = 0; delivered < max;) {
    natsMsg* msg = nullptr;
    s = natsSubscription_NextMsg(&msg, sub, ctx.wait_ms);
    if (s != NATS_OK) {
      receive_error(nats_error(s));
      break;
    }
    if (auto status = status_of(msg)) {
      const std::string code = *status;
      const std::string description = description_of(msg);
      natsMsg_Destroy(msg);
      if (code == "100") continue;  // an idle heartbeat, not part of the batch
      if (code != "404" && code != "408") receive_error(code + (description.empty() ? "" : " " + description));
      break;
    }
    ++delivered;
    std::string reply = natsMsg_GetReply(msg) ? natsMsg_GetReply(msg) : "";
    auto parsed = sync_message_from_json(std::string_view(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)));
    MessageHeaders headers = headers_of(msg);
    natsMsg_Destroy(msg);
    if (parsed) {
      out.push_back(PulledMessage{std::move(parsed).value(), std::move(reply), std::move(headers)});
    } else if (auto a = publish_ack(ctx.raw(), reply, AckKind::Ack); !a) {
      ack_error(a.error());  // a body that is no change is dropped for good
    }
  }
  natsSubscription_Unsubscribe(sub);
  natsSubscription_Destroy(sub);
  natsInbox_Destroy(inbox);
  return out;
}

util::Status acknowledge(const NatsSyncClient& holder, const std::string& reply, AckKind kind) {
  auto js = holder.jetstream->read();
  if (!*js) return util::err("Not connected to NATS JetStream");
  return publish_ack((*js)->raw(), reply, kind);
}

std::uint64_t delivery_count(std::string_view reply) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    auto dot = reply.find('.', start);
    tokens.push_back(reply.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (tokens.size() < 9 || tokens[0] != "$JS" || tokens[1] != "ACK") return 0;
  // The older form has 9 tokens; the newer one adds a domain and an account
  // hash after "ACK" (and a trailing token).
  std::string_view count = tokens.size() == 9 ? tokens[4] : tokens[6];
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  return ec == std::errc() && p == count.data() + count.size() ? n : 0;
}

util::Status close_client(NatsSyncClient& holder) {
  {
    auto client = holder.client->write();
    std::shared_ptr<NatsConnection> handle = std::move(*client);
    client->reset();
    if (handle) {
      natsStatus s = natsConnection_Flush(handle->conn);
      if (s != NATS_OK) return util::err(nats_error(s));
    }
  }
  holder.jetstream->write()->reset();
  holder.config->write()->reset();
  *holder.state->write() = SyncState::disconnected();
  return {};
}

}  // namespace devsync
