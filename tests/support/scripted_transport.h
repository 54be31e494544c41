// A JetStream server in memory and the transport that speaks to it, for
// tests of what a sync pass decides: the stream keeps one message per
// message id, each device's consumer delivers what it has not settled
// (naked messages at once, unsettled ones after `expire_ack_wait`), and the
// test scripts the faults (a publish that fails or loses its
// acknowledgement, a failing fetch, a link that is down). Nothing waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/nats_transport.h"
#include "sync/record_json.h"
#include "sync/state.h"
#include "sync/transport.h"

namespace devsync::testing {

class ScriptedServer {
 public:
  struct Stored {
    std::uint64_t seq = 0;
    std::string subject, message_id, body;
    MessageHeaders headers;
  };

  // Whether the link of every transport on this server is up.
  bool up = true;

  // Stores a message unless one with the same id is already held.
  void store(const std::string& subject, const std::string& message_id, std::string body, MessageHeaders headers) {
    if (!message_id.empty()) {
      for (const auto& m : stream_) {
        if (m.message_id == message_id) return;
      }
    }
    stream_.push_back(Stored{stream_.size() + 1, subject, message_id, std::move(body), std::move(headers)});
  }
  const std::vector<Stored>& stream() const { return stream_; }

  // The acknowledgement wait of every delivered, unsettled message passes.
  void expire_ack_wait() {
    for (auto& [name, consumer] : consumers_) {
      for (auto& [seq, p] : consumer.pending) p.ready = true;
    }
  }

  // Up to `max` messages for the consumer: those due again first, then new
  // ones of the group, oldest first.
  std::vector<std::pair<Stored, std::uint64_t>> deliver(const std::string& consumer, std::string_view group,
                                                        unsigned max) {
    Consumer& c = consumers_[consumer];
    std::vector<std::pair<Stored, std::uint64_t>> out;
    for (auto& [seq, p] : c.pending) {
      if (out.size() >= max) return out;
      if (!p.ready) continue;
      p.ready = false;
      out.emplace_back(stream_[seq - 1], ++p.deliveries);
    }
    const std::string prefix = "pembrix." + std::string(group) + ".";
    for (; c.next <= stream_.size() && out.size() < max; ++c.next) {
      const Stored& m = stream_[c.next - 1];
      if (m.subject.rfind(prefix, 0) != 0) continue;
      c.pending[m.seq] = Pending{1, false};
      out.emplace_back(m, 1);
    }
    return out;
  }

  void settle(const std::string& consumer, std::uint64_t seq, AckKind kind) {
    Consumer& c = consumers_[consumer];
    auto it = c.pending.find(seq);
    if (it == c.pending.end()) return;
    if (kind == AckKind::Nak) {
      it->second.ready = true;
    } else {
      c.pending.erase(it);
    }
  }

  // How many messages the consumer has delivered and not had settled.
  std::size_t unsettled(const std::string& consumer) { return consumers_[consumer].pending.size(); }

 private:
  struct Pending {
    std::uint64_t deliveries = 0;
    bool ready = false;  // due for delivery again
  };
  struct Consumer {
    std::uint64_t next = 1;  // the first sequence not yet looked at
    std::map<std::uint64_t, Pending> pending;
  };
  std::vector<Stored> stream_;
  std::map<std::string, Consumer> consumers_;
};

class ScriptedTransport final : public SyncTransport {
 public:
  // What the next publishes meet, in turn; when none is scripted the message
  // is stored and acknowledged.
  struct PublishFault {
    std::string error;    // the publish's error text
    bool stored = false;     // the server stored the message all the same (a lost acknowledgement)
    bool link_lost = false;  // the link goes down with it
  };

  explicit ScriptedTransport(std::shared_ptr<ScriptedServer> server) : server_(std::move(server)) {}

  std::deque<PublishFault> publish_faults;
  std::optional<std::string> fetch_fault;  // the next fetch fails with this text
  std::vector<std::pair<std::string, AckKind>> settled;  // entity uuid and how, in order
  unsigned fetches = 0;
  // Called while a publish or a fetch waits for the server's answer.
  std::function<void()> while_waiting;
  // When set, a fetch hands its messages over one at a time and calls this
  // after each (with how many it has handed over), as a server that is slow
  // to send the rest of a batch would.
  std::function<void(std::size_t)> after_each;

  util::Status publish(const std::string& subject, const std::string& message_id, std::string_view body,
                       const MessageHeaders& headers) override {
    if (while_waiting) while_waiting();
    if (!server_->up) return util::err("Failed to publish message: Connection Disconnected");
    if (!publish_faults.empty()) {
      PublishFault f = publish_faults.front();
      publish_faults.pop_front();
      if (f.stored) server_->store(subject, message_id, std::string(body), headers);
      if (f.link_lost) server_->up = false;
      return util::err(f.error);
    }
    server_->store(subject, message_id, std::string(body), headers);
    return {};
  }

  util::Result<std::vector<PulledMessage>> fetch(std::string_view group, std::string_view device_id,
                                                 unsigned max) override {
    ++fetches;
    if (while_waiting) while_waiting();
    if (!server_->up) return util::err("Failed to fetch messages: Connection Disconnected");
    if (fetch_fault) {
      std::string text = std::move(*fetch_fault);
      fetch_fault.reset();
      return util::err(std::move(text));
    }
    const std::string consumer = consumer_name(group, device_id);
    std::vector<PulledMessage> out;
    for (auto& [m, deliveries] : server_->deliver(consumer, group, max)) {
      const std::string reply = "$JS.ACK." + std::string(kStreamName) + "." + consumer + "." +
                                std::to_string(deliveries) + "." + std::to_string(m.seq) + ".0.0.0";
      auto parsed = sync_message_from_json(m.body);
      if (!parsed) {
        server_->settle(consumer, m.seq, AckKind::Ack);
        continue;
      }
      out.push_back(PulledMessage{std::move(parsed).value(), reply, m.headers});
    }
    return out;
  }

  util::Status fetch_each(std::string_view group, std::string_view device_id, unsigned max,
                          const std::function<void(std::vector<PulledMessage>&&)>& arrived) override {
    if (!after_each) return SyncTransport::fetch_each(group, device_id, max, arrived);
    auto batch = fetch(group, device_id, max);
    if (!batch) return std::move(batch).take_error();
    for (std::size_t i = 0; i < batch->size(); ++i) {
      std::vector<PulledMessage> one;
      one.push_back(std::move((*batch)[i]));
      arrived(std::move(one));
      after_each(i + 1);
    }
    return {};
  }

  util::Status settle(const PulledMessage& message, AckKind kind) override {
    if (!server_->up) return util::err("Connection Disconnected");
    // "$JS.ACK.<stream>.<consumer>.<deliveries>.<seq>.…"
    std::vector<std::string> tokens;
    std::string token;
    for (char c : message.reply + ".") {
      if (c == '.') {
        tokens.push_back(std::move(token));
        token.clear();
      } else {
        token += c;
      }
    }
    server_->settle(tokens.at(3), std::stoull(tokens.at(5)), kind);
    settled.emplace_back(message.message.entity_uuid, kind);
    return {};
  }

  bool link_up() const override { return server_->up; }
  bool check_link() override { return server_->up; }

 private:
  std::shared_ptr<ScriptedServer> server_;
};

// Puts a holder speaking through `transport` into NATS_CLIENT, made with
// the configuration in SYNC_CONFIG, as a successful connect does.
inline void connect_scripted(std::shared_ptr<SyncTransport> transport) {
  NatsSyncClient holder;
  *holder.jetstream->write() = std::move(transport);
  *holder.config->write() = clone_sync_config(*SYNC_CONFIG.get());
  *holder.state->write() = SyncState::connected();
  *NATS_CLIENT.write() = std::move(holder);
  SYNC_STATE.set(SyncState::connected());
}

}  // namespace devsync::testing
