// What a sync pass needs of the JetStream server, as one small interface:
// publishing a change under its message id, fetching the device's pending
// changes, settling each of them (ack, nak, term) and knowing whether the
// link is up. The NATS implementation (nats_transport.h) is the program's
// one; tests drive the pass through a scripted one, so the pass's decisions
// never depend on a server's timing.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/message_headers.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

// A delivered change, the headers it came with and what settles it.
struct PulledMessage {
  SyncMessage message;
  std::string reply;
  MessageHeaders headers;
};

// One change to be published: its subject, message id, body and headers.
struct OutgoingChange {
  std::string subject;
  std::string message_id;
  std::string body;
  MessageHeaders headers;
};

enum class AckKind {
  Ack,   // done with: applied or skipped
  Nak,   // not applicable yet: deliver again
  Term,  // failed for good: never deliver again
};

class SyncTransport {
 public:
  virtual ~SyncTransport() = default;

  // Stores `body` with `headers` on `subject` under `message_id` (the server
  // keeps one message per id within its duplicate window, so a re-sent
  // change is not stored twice) and waits for the stream's acknowledgement. Errors:
  // "Failed to publish message: <error>" (not sent), "Failed to confirm
  // message: <error>" (no or a failed acknowledgement; the stream may hold it
  // all the same).
  virtual util::Status publish(const std::string& subject, const std::string& message_id, std::string_view body,
                               const MessageHeaders& headers) = 0;

  // Publishes `changes` in their order, each as `publish` does, and answers
  // the outcome of each one it sent, in the same order. It stops sending at
  // a lost link: the changes after the last answered one were not sent. This
  // one waits for each acknowledgement before the next publish; a transport
  // may keep several publishes in flight, as long as every answered success
  // is a change the stream has stored.
  virtual std::vector<util::Status> publish_all(std::span<const OutgoingChange> changes) {
    std::vector<util::Status> out;
    for (const auto& c : changes) {
      out.push_back(publish(c.subject, c.message_id, c.body, c.headers));
      if (!out.back() && !check_link()) break;
    }
    return out;
  }

  // Up to `max` pending messages of the device's durable consumer (created on
  // first use), without waiting for new ones. A body that is not a
  // SyncMessage is acknowledged and dropped; every other message is handed
  // back unsettled. Errors: "Failed to get stream: <error>", "Failed to
  // create consumer: <error>", "Failed to fetch messages: <error>".
  virtual util::Result<std::vector<PulledMessage>> fetch(std::string_view group, std::string_view device_id,
                                                         unsigned max) = 0;

  // As fetch, but hands the messages over as they arrive, one or more at a
  // time, so the caller can deal with the first while the rest are still on
  // their way; `arrived` runs on the caller's thread. The error is fetch's,
  // and none of the batch is handed over with it. This one fetches the
  // whole batch and hands it over at once.
  virtual util::Status fetch_each(std::string_view group, std::string_view device_id, unsigned max,
                                  const std::function<void(std::vector<PulledMessage>&&)>& arrived) {
    auto batch = fetch(group, device_id, max);
    if (!batch) return std::move(batch).take_error();
    if (!batch->empty()) arrived(std::move(batch).value());
    return {};
  }

  // Asks the server for the batch that the next fetch with the same
  // arguments reads, so the server gathers it while the caller does other
  // work; whatever fails here is answered by that fetch. This one does
  // nothing, and the fetch asks when it is called. (The server's transport
  // also asks for the next batch when a fetch ends on a full one; a request
  // or fetch soon after with the same arguments reads that batch, and asks
  // for the rest of its count when what the server held then ran short.)
  virtual void request_fetch(std::string_view /*group*/, std::string_view /*device_id*/, unsigned /*max*/) {}
  // Hands a requested batch that no fetch is to read back to the server
  // (nak), so its messages are delivered again at once. A request left
  // without either is dropped by the next request or fetch, and its
  // messages come again only once their acknowledgement wait has passed.
  virtual void give_back_requested() {}

  virtual util::Status settle(const PulledMessage& message, AckKind kind) = 0;

  // Whether the link to the server is up, as last seen, without waiting.
  // While it is down the client keeps trying to reconnect on its own.
  virtual bool link_up() const = 0;
  // As link_up, but when the last request went unanswered (a server that
  // hangs keeps its socket open) it first asks the server, with a short
  // wait, whether it still answers.
  virtual bool check_link() = 0;
};

}  // namespace devsync
