// The NATS JetStream transport of device sync, the only user of the NATS
// client library. One stream "PEMBRIX_SYNC" on "pembrix.>" serves every
// group; a change goes out on "pembrix.<group>.<table>.<operation>", and each
// device reads its group's subjects through its own durable pull consumer
// "pembrix-<group>-<device id>". Every failure is one text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/message_headers.h"
#include "sync/records.h"
#include "sync/state.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::string_view kStreamName = "PEMBRIX_SYNC";
inline constexpr std::string_view kApiPrefix = "$JS.API";

std::string change_subject(std::string_view group, const SyncMessage& message);
std::string consumer_name(std::string_view group, std::string_view device_id);
// The configurations sent when the stream or a device's consumer is created;
// fields the system has no value of its own for are left to the server.
std::string stream_config_json();
std::string consumer_create_json(std::string_view group, std::string_view device_id);

// Connects with the configuration's credentials (one attempt, the client's
// defaults otherwise), makes sure the stream exists (created when its lookup
// fails for any reason) and fills the holder. Errors: "Failed to connect to
// NATS: <error>", "Failed to create JetStream stream: <error>"; the holder
// then stays Connecting and is to be discarded.
util::Status connect_and_ensure_stream(NatsSyncClient& holder, SyncConfig config);

// Publishes one change and waits until the stream has stored it. Errors:
// "Not connected to NATS", "Failed to publish message: <error>" (not sent),
// "Failed to confirm message: <error>" (no or a failed acknowledgement; the
// stream may hold it all the same).
// `headers` go out as the message's NATS headers.
util::Status publish_message(const NatsSyncClient& holder, std::string_view group, const SyncMessage& message,
                             const MessageHeaders& headers = {});

// A delivered change, the headers it came with and the subject its
// acknowledgement goes to.
struct PulledMessage {
  SyncMessage message;
  std::string reply;
  MessageHeaders headers;
};

// Fetches up to `max` pending messages of the device's consumer (created on
// first use) without waiting for new ones. A body that is not a SyncMessage
// is acknowledged at once and dropped; every other message is handed back
// unacknowledged, so the caller acknowledges it only once it has been dealt
// with and a crash before that leads to its redelivery. Errors: "Not
// connected to NATS JetStream", "Failed to get stream: <error>", "Failed to
// create consumer: <error>", "Failed to fetch messages: <error>". A receive
// error ends the batch with what was gathered ("Error receiving message:
// <error>" on standard error).
util::Result<std::vector<PulledMessage>> pull_messages(const NatsSyncClient& holder, std::string_view group,
                                                       std::string_view device_id, unsigned max);

enum class AckKind {
  Ack,   // done with: applied or skipped
  Nak,   // not applicable yet: deliver again
  Term,  // failed for good: never deliver again
};
util::Status acknowledge(const NatsSyncClient& holder, const std::string& reply, AckKind kind);

// How often the server has delivered the message, from its acknowledgement
// subject ("$JS.ACK.<stream>.<consumer>.<delivered>.…"); 0 when unknown.
std::uint64_t delivery_count(std::string_view reply);

// Flushes and closes the connection and empties the holder (Disconnected).
// A failed flush is answered with its text unchanged; the handle is released
// all the same while the other fields stay.
util::Status close_client(NatsSyncClient& holder);

}  // namespace devsync
