#include "sync/nats_transport.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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
    if (acks != nullptr) natsConnection_Destroy(acks);  // writes out what it gathered first
    if (conn != nullptr) natsConnection_Destroy(conn);  // closes it first
    if (opts != nullptr) natsOptions_Destroy(opts);
    crypto::wipe(seed.data(), seed.size());
  }

  // Waits until the server has the acknowledgements still gathered; a link
  // that is down keeps them for its reconnect.
  natsStatus flush_acks() const {
    if (acks == nullptr || natsConnection_Status(acks) != NATS_CONN_STATUS_CONNECTED) return NATS_OK;
    return natsConnection_Flush(acks);
  }

  natsConnection* conn = nullptr;
  // A second connection to the same server for the acknowledgements of the
  // messages a pass has applied, or none. It gathers what is published on
  // it and writes it in one go, within about a millisecond, where the first
  // connection writes each publish at once: a pass's hundred acknowledgements
  // cost it most of a millisecond that way. A pass acknowledges only what it
  // has committed, so the moment later changes nothing else.
  natsConnection* acks = nullptr;
  natsOptions* opts = nullptr;
  std::string seed;
  // Set by the sign callback when it held a signature back (sign_nonce).
  std::atomic<bool> signature_held_back{false};
};

namespace {

constexpr std::uint64_t kMaxMessages = 100000;
constexpr std::uint64_t kMaxAgeNanos = 2'592'000ull * 1'000'000'000ull;  // 30 days
// How long a JetStream API request, a publish acknowledgement or the next
// message of a fetch is waited for.
constexpr std::int64_t kRequestWaitMs = 5000;
// How long a server that left a request unanswered is given to answer a
// ping before the link counts as down; with kRequestWaitMs this bounds how
// long a pass waits on a server that is gone.
constexpr std::int64_t kProbeWaitMs = 2000;
// How long a batch asked for ahead waits for the next pass. Its messages
// count as delivered from the moment they are sent, and the server delivers
// them again once its wait for their acknowledgement (30 s by default) has
// run out; an older one goes back to the server, and the pass asks anew.
constexpr std::chrono::seconds kAheadKeptFor{5};
// How long the end of the program waits at most for the rest of a batch
// asked for ahead, and then for the server to take it back.
constexpr std::chrono::milliseconds kGiveBackAtEnd{500};
// Between two reconnect attempts while the server is away.
constexpr std::int64_t kReconnectWaitMs = 1000;
// How many publishes of one push may wait for their acknowledgement at once.
constexpr std::size_t kPublishWindow = 64;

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

std::optional<ApiError> api_error(const nlohmann::json& answer) {
  auto it = answer.find("error");
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  ApiError e;
  if (auto c = it->find("code"); c != it->end() && c->is_number_integer()) e.code = c->get<int>();
  if (auto d = it->find("description"); d != it->end() && d->is_string()) e.text = d->get<std::string>();
  if (e.text.empty()) e.text = "JetStream API error " + std::to_string(e.code);
  return e;
}

// The client library leaves a signature that begins with a zero byte out of
// its CONNECT (about one nkey connect in 256), and the server refuses such a
// connect as an authorization violation; after two of those in a row the
// library stops reconnecting for good. Such a signature is therefore not
// handed over: the attempt fails before anything is sent, and the next one,
// with a new nonce, is made at once for a first connect (connect_signed)
// and after the reconnect wait for a lost link.
natsStatus sign_nonce(char** /*custom_error*/, unsigned char** signature, int* length, const char* nonce,
                      void* closure) {
  auto* c = static_cast<NatsConnection*>(closure);
  const natsStatus s = nats_Sign(c->seed.c_str(), nonce, signature, length);
  if (s != NATS_OK || *length <= 0 || (*signature)[0] != 0) return s;
  free(*signature);
  *signature = nullptr;
  *length = 0;
  c->signature_held_back.store(true);
  return NATS_ERR;
}

// How often a first connect is made when the one before failed only for a
// signature held back.
constexpr int kSignedConnectTries = 4;

natsStatus connect_signed(NatsConnection& c, natsConnection** out) {
  for (int tries = 1;; ++tries) {
    c.signature_held_back.store(false);
    const natsStatus s = natsConnection_Connect(out, c.opts);
    if (s == NATS_OK) return s;
    *out = nullptr;
    if (!c.signature_held_back.load() || tries == kSignedConnectTries) return s;
  }
}

// Fills the options with the configured server and credentials. The first
// connect is tried once; a link lost later is reconnected by the client
// without end, so the connection comes back whenever the server does.
util::Status set_options(NatsConnection& c, const SyncConfig& config) {
  natsStatus s = natsOptions_Create(&c.opts);
  if (s == NATS_OK) s = natsOptions_SetURL(c.opts, config.server_url.c_str());
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(c.opts, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(c.opts, kReconnectWaitMs);
  // A pass sends its pull request and then waits for the batch; the client
  // would otherwise hold that request back for about a millisecond to gather
  // more to write, and the server only begins once it has it.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(c.opts, true);
  if (s != NATS_OK) return util::err(nats_error(s));
  if (const auto* up = std::get_if<NatsAuth::UserPass>(&config.nats_auth.value)) {
    s = natsOptions_SetUserInfo(c.opts, up->username.c_str(), up->password.c_str());
  } else if (const auto* t = std::get_if<NatsAuth::Token>(&config.nats_auth.value)) {
    s = natsOptions_SetToken(c.opts, t->token.c_str());
  } else {
    c.seed = std::get<NatsAuth::NKey>(config.nats_auth.value).seed;
    PEMBRIX_TRY(pub, nkey_public_key(c.seed));
    s = natsOptions_SetNKey(c.opts, pub->c_str(), sign_nonce, &c);
  }
  if (s != NATS_OK) return util::err(nats_error(s));
  return {};
}

void receive_error(std::string_view text) { std::fprintf(stderr, "Error receiving message: %.*s\n", static_cast<int>(text.size()), text.data()); }

void ack_error(std::string_view text) { std::fprintf(stderr, "Failed to ack message: %.*s\n", static_cast<int>(text.size()), text.data()); }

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

std::uint64_t reconnects_of(natsConnection* conn) {
  natsStatistics* stats = nullptr;
  std::uint64_t reconnects = 0;
  if (natsStatistics_Create(&stats) == NATS_OK && natsConnection_GetStats(conn, stats) == NATS_OK) {
    natsStatistics_GetCounts(stats, nullptr, nullptr, nullptr, nullptr, &reconnects);
  }
  natsStatistics_Destroy(stats);
  return reconnects;
}

util::Result<natsMsg*> change_message(const std::string& subject, const char* reply, const std::string& message_id,
                                      std::string_view body, const MessageHeaders& headers) {
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), reply, body.data(), static_cast<int>(body.size()));
  // The server stores one message per id within its duplicate window, so an
  // entry sent again after a lost acknowledgement is not stored twice.
  if (s == NATS_OK && !message_id.empty()) {
    s = natsMsgHeader_Set(msg, std::string(kMessageIdHeader).c_str(), message_id.c_str());
  }
  for (const auto& [key, value] : headers) {
    if (s == NATS_OK) s = natsMsgHeader_Set(msg, key.c_str(), value.c_str());
  }
  if (s != NATS_OK) {
    natsMsg_Destroy(msg);
    return util::err("Failed to publish message: " + nats_error(s));
  }
  return msg;
}

// What the stream answered to one publish: stored, or why not.
util::Status confirmation(natsMsg* reply) {
  if (auto status = status_of(reply)) {
    if (*status == "503") return util::err("Failed to confirm message: " + std::string(natsStatus_GetText(NATS_NO_RESPONDERS)));
    const std::string description = description_of(reply);
    return util::err("Failed to confirm message: " + *status + (description.empty() ? "" : " " + description));
  }
  const char* data = natsMsg_GetData(reply);
  auto ack = nlohmann::json::parse(data, data + natsMsg_GetDataLength(reply), nullptr, false);
  if (ack.is_discarded() || !ack.is_object()) return util::err("Failed to confirm message: invalid acknowledgement");
  if (auto e = api_error(ack)) return util::err("Failed to confirm message: " + e->text);
  if (!ack.contains("seq")) return util::err("Failed to confirm message: invalid acknowledgement");
  return {};
}

// The JetStream API on one connection (the default prefix, no domain). It
// holds a second handle of the connection, so the connection lives until
// both the holder's client and its transport are gone. What it learns once
// per connection (the stream is there, a device's consumer exists, the
// inbox its fetches answer to) it keeps until the link is re-established,
// since the server may then be another one.
class NatsJetStream final : public SyncTransport {
 public:
  explicit NatsJetStream(std::shared_ptr<NatsConnection> c) : connection_(std::move(c)) {}
  ~NatsJetStream() override {
    // The program ends with a batch asked for ahead that no pass reads: it
    // goes back, waiting a short while at most for the rest of it and for the
    // server to take it, so that the next run of the program need not wait
    // out the server's wait for the acknowledgements.
    if (requested_ && requested_->for_next_pass) give_back_locked(false);
    if (sub_ != nullptr) natsSubscription_Destroy(sub_);
    if (ack_sub_ != nullptr) natsSubscription_Destroy(ack_sub_);
  }

  util::Result<nlohmann::json> api_call(const std::string& subject, std::string_view body) const;

  util::Status publish(const std::string& subject, const std::string& message_id, std::string_view body,
                       const MessageHeaders& headers) override;
  std::vector<util::Status> publish_all(std::span<const OutgoingChange> changes) override;
  util::Result<std::vector<PulledMessage>> fetch(std::string_view group, std::string_view device_id,
                                                 unsigned max) override;
  util::Status fetch_each(std::string_view group, std::string_view device_id, unsigned max,
                          const std::function<void(std::vector<PulledMessage>&&)>& arrived) override;
  void request_fetch(std::string_view group, std::string_view device_id, unsigned max) override;
  void give_back_requested() override;
  util::Status settle(const PulledMessage& message, AckKind kind) override;
  bool link_up() const override;
  bool check_link() override;

 private:
  natsConnection* raw() const { return connection_->conn; }
  util::Result<nlohmann::json> api_request(const std::string& subject, std::string_view body) const;
  util::Status ensure_consumer(std::string_view group, std::string_view device_id);
  util::Status ensure_inbox();
  util::Status ensure_ack_inbox();
  util::Status subscribe_inbox(std::string& inbox, natsSubscription*& sub);
  // Sends the pull request of a fetch; its errors are the fetch's own.
  util::Status send_pull_request(std::string_view group, std::string_view device_id, unsigned max);
  // Drops the inbox of a request whose answer nobody reads, so none of it
  // reaches a later fetch.
  void drop_unread_request();
  // Late replies of a request must not reach the next fetch: it gets an
  // inbox of its own.
  void drop_inbox();
  // A request went unanswered: the link may be dead although the socket
  // still stands, until a ping is answered.
  void answered(bool yes) const { stalled_.store(!yes); }

  std::shared_ptr<NatsConnection> connection_;
  const std::string prefix_{kApiPrefix};

  mutable std::atomic<bool> stalled_{false};
  std::mutex mutex_;  // guards what follows; fetches run one at a time
  std::uint64_t learned_at_reconnects_ = 0;
  std::set<std::string> consumers_;
  std::string inbox_;
  natsSubscription* sub_ = nullptr;
  std::uint64_t fetches_ = 0;
  // A pull request sent ahead of its fetch, and what became of it.
  struct Requested {
    std::string group, device_id;
    unsigned max = 0;
    util::Status sent;
    // Sent by the fetch before, for the pass after it; when, and after how
    // many reconnects of the link.
    bool for_next_pass = false;
    std::chrono::steady_clock::time_point at{};
    std::uint64_t reconnects = 0;
  };
  std::optional<Requested> requested_;
  bool matches(const Requested& r, std::string_view group, std::string_view device_id, unsigned max) const {
    return r.group == group && r.device_id == device_id && r.max == max;
  }
  // Whether a request sent for the next pass can still serve it: its
  // deliveries are young beside the consumer's wait for their
  // acknowledgement, and the link has stood since.
  bool still_fresh(const Requested& r) const;
  // Hands the deliveries of the request sent ahead back to the server; the
  // caller holds mutex_. `wait`: for the deliveries to come, and for the
  // server to take the naks; otherwise only what has come goes back.
  void give_back_locked(bool wait = true);
  // Whether a request for the next pass with these arguments stands and can
  // still serve it; one that cannot goes back. The caller holds mutex_.
  bool keep_fresh_ahead(std::string_view group, std::string_view device_id, unsigned max);

  std::mutex publish_mutex_;  // guards what follows; pushes run one at a time
  std::string ack_inbox_;
  natsSubscription* ack_sub_ = nullptr;
  std::uint64_t acks_ = 0;
};

util::Result<nlohmann::json> NatsJetStream::api_request(const std::string& subject, std::string_view body) const {
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_Request(&reply, raw(), subject.c_str(), body.data(), static_cast<int>(body.size()),
                                        kRequestWaitMs);
  if (s == NATS_TIMEOUT) answered(false);
  if (s != NATS_OK) return util::err(nats_error(s));
  answered(true);
  const char* data = natsMsg_GetData(reply);
  auto parsed = nlohmann::json::parse(data, data + natsMsg_GetDataLength(reply), nullptr, false);
  natsMsg_Destroy(reply);
  if (parsed.is_discarded() || !parsed.is_object()) return util::err("invalid JetStream API response");
  return parsed;
}

// The API answer, or its error as the one text.
util::Result<nlohmann::json> NatsJetStream::api_call(const std::string& subject, std::string_view body) const {
  auto answer = api_request(subject, body);
  if (!answer) return answer;
  if (auto e = api_error(*answer)) return util::err(e->text);
  return answer;
}

bool NatsJetStream::link_up() const {
  return natsConnection_Status(raw()) == NATS_CONN_STATUS_CONNECTED && !stalled_.load();
}

bool NatsJetStream::check_link() {
  if (natsConnection_Status(raw()) != NATS_CONN_STATUS_CONNECTED) return false;
  if (!stalled_.load()) return true;
  const bool pong = natsConnection_FlushTimeout(raw(), kProbeWaitMs) == NATS_OK;
  answered(pong);
  return pong;
}

util::Status NatsJetStream::publish(const std::string& subject, const std::string& message_id, std::string_view body,
                                    const MessageHeaders& headers) {
  if (!link_up()) {
    return util::err("Failed to publish message: " + std::string(natsStatus_GetText(NATS_CONNECTION_DISCONNECTED)));
  }
  PEMBRIX_TRY(msg, change_message(subject, nullptr, message_id, body, headers));
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_RequestMsg(&reply, raw(), *msg, kRequestWaitMs);
  natsMsg_Destroy(*msg);
  if (s == NATS_TIMEOUT) answered(false);
  if (s == NATS_TIMEOUT || s == NATS_NO_RESPONDERS) return util::err("Failed to confirm message: " + nats_error(s));
  if (s != NATS_OK) return util::err("Failed to publish message: " + nats_error(s));
  util::Status confirmed = confirmation(reply);
  natsMsg_Destroy(reply);
  return confirmed;
}

// Up to kPublishWindow publishes are in flight at once, each with its own
// reply subject below one acknowledgement inbox, so a push costs about one
// round trip per window instead of one per change. The stream stores them
// in the order sent; an answer is matched to its publish by its subject,
// and a late answer of a publish already given up on is ignored.
std::vector<util::Status> NatsJetStream::publish_all(std::span<const OutgoingChange> changes) {
  std::lock_guard lock(publish_mutex_);
  std::vector<util::Status> results(changes.size());
  std::size_t next = 0;  // the changes before it were sent or given up on
  bool stopped = false;
  std::map<std::uint64_t, std::size_t> in_flight;  // reply token -> change
  if (auto s = ensure_ack_inbox(); !s) {
    results.resize(1);
    results[0] = util::err("Failed to publish message: " + s.error());
    return results;
  }
  for (;;) {
    while (!stopped && next < changes.size() && in_flight.size() < kPublishWindow) {
      const std::size_t i = next++;
      if (!link_up()) {
        results[i] = util::err("Failed to publish message: " +
                               std::string(natsStatus_GetText(NATS_CONNECTION_DISCONNECTED)));
        stopped = true;
        break;
      }
      const OutgoingChange& c = changes[i];
      const std::uint64_t token = ++acks_;
      const std::string reply = ack_inbox_ + "." + std::to_string(token);
      auto msg = change_message(c.subject, reply.c_str(), c.message_id, c.body, c.headers);
      if (!msg) {
        results[i] = std::move(msg).take_error();
        continue;
      }
      natsStatus s = natsConnection_PublishMsg(raw(), *msg);
      natsMsg_Destroy(*msg);
      if (s != NATS_OK) {
        results[i] = util::err("Failed to publish message: " + nats_error(s));
        stopped = !check_link();
        continue;
      }
      in_flight.emplace(token, i);
    }
    if (in_flight.empty()) break;
    natsMsg* reply = nullptr;
    natsStatus s = natsSubscription_NextMsg(&reply, ack_sub_, kRequestWaitMs);
    if (s != NATS_OK) {
      if (s == NATS_TIMEOUT) answered(false);
      for (const auto& [token, i] : in_flight) results[i] = util::err("Failed to confirm message: " + nats_error(s));
      in_flight.clear();
      stopped = stopped || !check_link();
      continue;
    }
    answered(true);
    const std::string_view subject = natsMsg_GetSubject(reply);
    const auto dot = subject.rfind('.');
    const std::uint64_t token = std::strtoull(std::string(subject.substr(dot + 1)).c_str(), nullptr, 10);
    if (auto it = in_flight.find(token); it != in_flight.end()) {
      results[it->second] = confirmation(reply);
      in_flight.erase(it);
    }
    natsMsg_Destroy(reply);
  }
  results.resize(next);
  return results;
}

util::Status NatsJetStream::ensure_consumer(std::string_view group, std::string_view device_id) {
  const std::string name = consumer_name(group, device_id);
  if (consumers_.count(name) != 0) return {};
  if (auto info = api_call(prefix_ + ".STREAM.INFO." + std::string(kStreamName), ""); !info) {
    return util::err("Failed to get stream: " + info.error());
  }
  const std::string api = prefix_ + ".CONSUMER.";
  auto info = api_request(api + "INFO." + std::string(kStreamName) + "." + name, "");
  if (!info) return util::err("Failed to create consumer: " + info.error());
  if (auto e = api_error(*info)) {
    if (e->code != 404) return util::err("Failed to create consumer: " + e->text);
    const std::string subject =
        api + "CREATE." + std::string(kStreamName) + "." + name + ".pembrix." + std::string(group) + ".>";
    auto created = api_call(subject, consumer_create_json(group, device_id));
    if (!created) return util::err("Failed to create consumer: " + created.error());
  }
  consumers_.insert(name);
  return {};
}

// One subscription on "<inbox>.*" serves the fetches of this connection,
// each with its own reply subject below it; a fetch that gave up before its
// batch ended leaves the subscription behind.
util::Status NatsJetStream::ensure_inbox() { return subscribe_inbox(inbox_, sub_); }

// The acknowledgements of a push come the same way, on an inbox of their
// own, so a fetch never reads one of them.
util::Status NatsJetStream::ensure_ack_inbox() { return subscribe_inbox(ack_inbox_, ack_sub_); }

util::Status NatsJetStream::subscribe_inbox(std::string& inbox, natsSubscription*& sub) {
  if (sub != nullptr) return {};
  natsInbox* made = nullptr;
  natsStatus s = natsInbox_Create(&made);
  if (s != NATS_OK) return util::err(nats_error(s));
  inbox = made;
  natsInbox_Destroy(made);
  s = natsConnection_SubscribeSync(&sub, raw(), (inbox + ".*").c_str());
  if (s != NATS_OK) {
    sub = nullptr;
    return util::err(nats_error(s));
  }
  return {};
}

util::Status NatsJetStream::send_pull_request(std::string_view group, std::string_view device_id, unsigned max) {
  if (!link_up()) {
    return util::err("Failed to fetch messages: " + std::string(natsStatus_GetText(NATS_CONNECTION_DISCONNECTED)));
  }
  if (const std::uint64_t r = reconnects_of(raw()); r != learned_at_reconnects_) {
    consumers_.clear();
    learned_at_reconnects_ = r;
  }
  if (auto s = ensure_consumer(group, device_id); !s) return s;
  if (auto s = ensure_inbox(); !s) return util::err("Failed to fetch messages: " + s.error());

  // The library's own fetch can end a no-wait batch early, so the pull
  // request is sent by hand and its replies read until the server's
  // end-of-batch status (404 no messages, 408 request done) or a full batch.
  const std::string reply_to = inbox_ + "." + std::to_string(++fetches_);
  const std::string next = prefix_ + ".CONSUMER.MSG.NEXT." + std::string(kStreamName) + "." +
                           consumer_name(group, device_id);
  const std::string request = "{\"batch\":" + std::to_string(max) + ",\"no_wait\":true}";
  natsStatus s = natsConnection_PublishRequest(raw(), next.c_str(), reply_to.c_str(), request.data(),
                                               static_cast<int>(request.size()));
  if (s != NATS_OK) return util::err("Failed to fetch messages: " + nats_error(s));
  return {};
}

void NatsJetStream::drop_unread_request() {
  if (!requested_) return;
  requested_.reset();
  drop_inbox();
}

void NatsJetStream::drop_inbox() {
  if (sub_ != nullptr) natsSubscription_Destroy(sub_);
  sub_ = nullptr;
}

bool NatsJetStream::still_fresh(const Requested& r) const {
  return r.sent.ok() && std::chrono::steady_clock::now() - r.at < kAheadKeptFor && link_up() &&
         reconnects_of(raw()) == r.reconnects;
}

bool NatsJetStream::keep_fresh_ahead(std::string_view group, std::string_view device_id, unsigned max) {
  if (!requested_ || !requested_->for_next_pass) return false;
  if (matches(*requested_, group, device_id, max) && still_fresh(*requested_)) return true;
  give_back_locked();
  return false;
}

void NatsJetStream::request_fetch(std::string_view group, std::string_view device_id, unsigned max) {
  std::lock_guard lock(mutex_);
  if (keep_fresh_ahead(group, device_id, max)) return;
  drop_unread_request();
  util::Status sent = send_pull_request(group, device_id, max);
  requested_ = Requested{std::string(group), std::string(device_id), max, std::move(sent)};
}

void NatsJetStream::give_back_requested() {
  std::lock_guard lock(mutex_);
  give_back_locked();
}

void NatsJetStream::give_back_locked(bool wait) {
  if (!requested_) return;
  const bool sent = requested_->sent.ok();
  const unsigned max = requested_->max;
  requested_.reset();
  if (!sent) return;
  // Over a link that is down nothing comes; the server delivers the batch
  // again once its wait for the acknowledgements has run out.
  if (!link_up()) {
    drop_inbox();
    return;
  }
  // At the program's end the rest of a batch still on its way (a loaded
  // machine delivers it more slowly) is waited for a short while, as what is
  // not given back waits out the server's acknowledgement wait; the status
  // that ends the batch follows its last message at once.
  const auto ending_by = std::chrono::steady_clock::now() + kGiveBackAtEnd;
  const auto next_wait_ms = [&]() -> std::int64_t {
    if (wait) return kRequestWaitMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ending_by - std::chrono::steady_clock::now());
    return std::max<std::int64_t>(1, left.count());
  };
  std::vector<std::string> replies;
  for (unsigned delivered = 0; delivered < max;) {
    natsMsg* msg = nullptr;
    if (natsSubscription_NextMsg(&msg, sub_, next_wait_ms()) != NATS_OK) {
      drop_inbox();
      break;
    }
    if (auto status = status_of(msg)) {
      natsMsg_Destroy(msg);
      if (*status == "100") continue;
      break;
    }
    ++delivered;
    if (const char* reply = natsMsg_GetReply(msg)) replies.emplace_back(reply);
    natsMsg_Destroy(msg);
  }
  // The consumer takes its acknowledgements in order, and answers one sent
  // as a request once it has taken it: after the answer to the last, a next
  // fetch finds them all pending again, also one over another connection,
  // such as the next run of the program makes (the server need not take
  // what two connections send in the order it was sent).
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i + 1 < replies.size()) {
      (void)natsConnection_PublishString(raw(), replies[i].c_str(), "-NAK");
      continue;
    }
    natsMsg* answer = nullptr;
    const std::int64_t answer_wait = wait ? kRequestWaitMs : kGiveBackAtEnd.count();
    if (natsConnection_RequestString(&answer, raw(), replies[i].c_str(), "-NAK", answer_wait) == NATS_OK) {
      natsMsg_Destroy(answer);
    }
  }
}

util::Result<std::vector<PulledMessage>> NatsJetStream::fetch(std::string_view group, std::string_view device_id,
                                                              unsigned max) {
  std::vector<PulledMessage> out;
  auto fetched = fetch_each(group, device_id, max, [&out](std::vector<PulledMessage>&& some) {
    for (auto& m : some) out.push_back(std::move(m));
  });
  if (!fetched) return std::move(fetched).take_error();
  return out;
}

util::Status NatsJetStream::fetch_each(std::string_view group, std::string_view device_id, unsigned max,
                                       const std::function<void(std::vector<PulledMessage>&&)>& arrived) {
  std::lock_guard lock(mutex_);
  // An answer asked for at the end of the pass before tells what the server
  // held then: when it ended short, what came since is asked for at once.
  bool ahead = false;
  (void)keep_fresh_ahead(group, device_id, max);
  if (requested_ && matches(*requested_, group, device_id, max)) {
    ahead = requested_->for_next_pass;
    util::Status sent = std::move(requested_->sent);
    requested_.reset();
    if (!sent) return std::move(sent).take_error();
    // The link went down since: the answer may never come.
    if (!link_up()) {
      drop_inbox();
      return util::err("Failed to fetch messages: " + std::string(natsStatus_GetText(NATS_CONNECTION_DISCONNECTED)));
    }
  } else {
    drop_unread_request();
    if (auto sent = send_pull_request(group, device_id, max); !sent) return std::move(sent).take_error();
  }

  unsigned delivered = 0;
  for (bool ended = false; delivered < max;) {
    if (ended) {
      if (!ahead) break;
      ahead = false;
      // What was handed over stands; a request that cannot go out ends the
      // batch there.
      if (!send_pull_request(group, device_id, max - delivered)) break;
      ended = false;
    }
    natsMsg* msg = nullptr;
    natsStatus s = natsSubscription_NextMsg(&msg, sub_, kRequestWaitMs);
    if (s != NATS_OK) {
      if (s == NATS_TIMEOUT) answered(false);
      receive_error(nats_error(s));
      drop_inbox();
      return {};
    }
    answered(true);
    if (auto status = status_of(msg)) {
      const std::string code = *status;
      const std::string description = description_of(msg);
      natsMsg_Destroy(msg);
      if (code == "100") continue;  // an idle heartbeat, not part of the batch
      if (code == "409" || code == "503") consumers_.clear();  // the consumer is gone; look again next time
      if (code != "404" && code != "408") {
        receive_error(code + (description.empty() ? "" : " " + description));
        break;
      }
      ended = true;
      continue;
    }
    ++delivered;
    std::string reply = natsMsg_GetReply(msg) ? natsMsg_GetReply(msg) : "";
    auto parsed = sync_message_from_json(std::string_view(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)));
    MessageHeaders headers = headers_of(msg);
    natsMsg_Destroy(msg);
    if (parsed) {
      std::vector<PulledMessage> one;
      one.push_back(PulledMessage{std::move(parsed).value(), std::move(reply), std::move(headers)});
      arrived(std::move(one));
    } else if (natsStatus a = natsConnection_Publish(raw(), reply.c_str(), "", 0); a != NATS_OK) {
      ack_error(nats_error(a));  // a body that is no change is dropped for good
    }
  }
  // A full batch leaves more behind, as a rule: the next pass's batch is
  // asked for now, so that the server sends it while this pass writes and
  // commits what it has. It comes as the first batch of the next fetch.
  if (delivered == max && link_up()) {
    util::Status sent = send_pull_request(group, device_id, max);
    requested_ = Requested{std::string(group), std::string(device_id), max, std::move(sent), true,
                           std::chrono::steady_clock::now(), learned_at_reconnects_};
  }
  return {};
}

util::Status NatsJetStream::settle(const PulledMessage& message, AckKind kind) {
  std::string_view body = kind == AckKind::Ack ? "" : (kind == AckKind::Nak ? "-NAK" : "+TERM");
  auto send = [&](natsConnection* via) {
    return natsConnection_Publish(via, message.reply.c_str(), body.data(), static_cast<int>(body.size()));
  };
  // A nak or term goes out at once on the first connection, ahead of the
  // next fetch, since what that fetch delivers depends on it.
  natsStatus s = kind == AckKind::Ack && connection_->acks != nullptr ? send(connection_->acks) : NATS_ERR;
  if (s != NATS_OK) s = send(raw());
  if (s != NATS_OK) return util::err(nats_error(s));
  return {};
}

}  // namespace

NatsSyncClient::NatsSyncClient()
    : client(std::make_shared<RwLock<std::shared_ptr<NatsConnection>>>()),
      jetstream(std::make_shared<RwLock<std::shared_ptr<SyncTransport>>>()),
      config(std::make_shared<RwLock<std::optional<SyncConfig>>>()),
      state(std::make_shared<RwLock<SyncState>>(SyncState::disabled())) {}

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
  if (natsStatus s = connect_signed(*conn, &conn->conn); s != NATS_OK) {
    return util::err("Failed to connect to NATS: " + nats_error(s));
  }
  // Without the second connection the acknowledgements go on the first.
  if (natsOptions_SetSendAsap(conn->opts, false) == NATS_OK) {
    (void)connect_signed(*conn, &conn->acks);
    (void)natsOptions_SetSendAsap(conn->opts, true);
  }
  auto js = std::make_shared<NatsJetStream>(conn);
  const std::string stream_api = std::string(kApiPrefix) + ".STREAM.";
  // Whatever the lookup's failure (a missing stream, a time-out), creating
  // the stream decides; an existing stream is used as it is.
  if (!js->api_call(stream_api + "INFO." + std::string(kStreamName), "")) {
    auto created = js->api_call(stream_api + "CREATE." + std::string(kStreamName), stream_config_json());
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
  return (*js)->publish(change_subject(group, message), message.message_id, write_json(message), headers);
}

std::vector<util::Status> publish_messages(const NatsSyncClient& holder, std::string_view group,
                                           std::span<const SyncMessage> messages,
                                           std::span<const MessageHeaders> headers) {
  auto js = holder.jetstream->read();
  if (!*js) return {util::err("Not connected to NATS")};
  std::vector<OutgoingChange> changes;
  changes.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    changes.push_back(OutgoingChange{change_subject(group, messages[i]), messages[i].message_id,
                                     write_json(messages[i]), headers[i]});
  }
  return (*js)->publish_all(changes);
}

void request_pull(const NatsSyncClient& holder, std::string_view group, std::string_view device_id, unsigned max) {
  auto js = holder.jetstream->read();
  if (*js) (*js)->request_fetch(group, device_id, max);
}

void give_back_pull(const NatsSyncClient& holder) {
  auto js = holder.jetstream->read();
  if (*js) (*js)->give_back_requested();
}

util::Status pull_each(const NatsSyncClient& holder, std::string_view group, std::string_view device_id, unsigned max,
                       const std::function<void(std::vector<PulledMessage>&&)>& arrived) {
  auto js = holder.jetstream->read();
  if (!*js) return util::err("Not connected to NATS JetStream");
  return (*js)->fetch_each(group, device_id, max, arrived);
}

util::Status acknowledge(const NatsSyncClient& holder, const PulledMessage& message, AckKind kind) {
  auto js = holder.jetstream->read();
  if (!*js) return util::err("Not connected to NATS JetStream");
  return (*js)->settle(message, kind);
}

bool link_up(const NatsSyncClient& holder) {
  auto js = holder.jetstream->read();
  return *js && (*js)->link_up();
}

bool check_link(const NatsSyncClient& holder) {
  auto js = holder.jetstream->read();
  return *js && (*js)->check_link();
}

util::Status close_client(NatsSyncClient& holder) {
  // A batch asked for ahead goes back, so it is not held until the server's
  // wait for its acknowledgements runs out.
  give_back_pull(holder);
  {
    auto client = holder.client->write();
    std::shared_ptr<NatsConnection> handle = std::move(*client);
    client->reset();
    if (handle) {
      natsStatus s = handle->flush_acks();
      if (s == NATS_OK) s = natsConnection_Flush(handle->conn);
      if (s != NATS_OK) return util::err(nats_error(s));
    }
  }
  holder.jetstream->write()->reset();
  holder.config->write()->reset();
  *holder.state->write() = SyncState::disconnected();
  return {};
}

}  // namespace devsync
