// The NATS JetStream transport of device sync, the only user of the NATS
// client library. One stream "PEMBRIX_SYNC" on "pembrix.>" serves every
// group; a change goes out on "pembrix.<group>.<table>.<operation>", and each
// device reads its group's subjects through its own durable pull consumer
// "pembrix-<group>-<device id>". Every failure is one text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/records.h"
#include "sync/state.h"
#include "sync/transport.h"
#include "util/result.h"

namespace devsync {

inline constexpr std::string_view kStreamName = "PEMBRIX_SYNC";
inline constexpr std::string_view kApiPrefix = "$JS.API";

// The connection handle, defined in nats_transport.cpp so no libnats header
// reaches the users; releasing its last shared pointer closes the connection.
class NatsConnection;

// The holder of one NATS connection. Each field sits behind its own
// read-write lock, separately allocated and shared by reference count; the
// locks are taken one at a time, never two at once.
struct NatsSyncClient {
  // An empty holder: no connection, no context, no configuration, Disabled.
  NatsSyncClient();

  std::shared_ptr<RwLock<std::shared_ptr<NatsConnection>>> client;
  std::shared_ptr<RwLock<std::shared_ptr<SyncTransport>>> jetstream;  // bound to `client`'s connection
  std::shared_ptr<RwLock<std::optional<SyncConfig>>> config;  // what the connection was made with
  std::shared_ptr<RwLock<SyncState>> state;                   // the holder's own, apart from SYNC_STATE
};

std::string change_subject(std::string_view group, const SyncMessage& message);
std::string consumer_name(std::string_view group, std::string_view device_id);
// The configurations sent when the stream or a device's consumer is created;
// fields the system has no value of its own for are left to the server.
std::string stream_config_json();
std::string consumer_create_json(std::string_view group, std::string_view device_id);

// Connects with the configuration's credentials (one attempt; once
// connected, the client reconnects by itself for as long as the link is
// lost), makes sure the stream exists (created when its lookup
// fails for any reason) and fills the holder. Errors: "Failed to connect to
// NATS: <error>", "Failed to create JetStream stream: <error>"; the holder
// then stays Connecting and is to be discarded.
util::Status connect_and_ensure_stream(NatsSyncClient& holder, SyncConfig config);

// The holder's operations: each takes the read lock of the holder's
// transport for its whole run and speaks through it (transport.h).

// Publishes one change under its message id, with `headers` as its NATS
// headers, and waits until the stream has stored it. Errors: "Not connected
// to NATS", and those of SyncTransport::publish.
util::Status publish_message(const NatsSyncClient& holder, std::string_view group, const SyncMessage& message,
                             const MessageHeaders& headers = {});

// Publishes the messages in their order, each with its headers, as
// SyncTransport::publish_all does: one outcome per message sent, none for
// those after a lost link. Without a transport the first is answered "Not
// connected to NATS".
std::vector<util::Status> publish_messages(const NatsSyncClient& holder, std::string_view group,
                                           std::span<const SyncMessage> messages,
                                           std::span<const MessageHeaders> headers);

// Asks for the batch a pull_each with the same arguments then reads
// (SyncTransport::request_fetch); without a transport it does nothing.
void request_pull(const NatsSyncClient& holder, std::string_view group, std::string_view device_id, unsigned max);
// Gives a requested batch that is not to be read back to the server
// (SyncTransport::give_back_requested).
void give_back_pull(const NatsSyncClient& holder);

// Fetches up to `max` pending messages of the device's consumer and hands
// them to `arrived` as they come (SyncTransport::fetch_each); each comes
// unsettled, so the caller settles it only once it has been dealt with and a
// crash before that leads to its redelivery. Errors: "Not connected to NATS
// JetStream", and those of SyncTransport::fetch.
util::Status pull_each(const NatsSyncClient& holder, std::string_view group, std::string_view device_id, unsigned max,
                       const std::function<void(std::vector<PulledMessage>&&)>& arrived);

util::Status acknowledge(const NatsSyncClient& holder, const PulledMessage& message, AckKind kind);

// Whether the holder has a transport whose link to the server is up:
// without waiting (link_up), or asking a server that left a request
// unanswered (check_link; see SyncTransport).
bool link_up(const NatsSyncClient& holder);
bool check_link(const NatsSyncClient& holder);

// Flushes and closes the connection and empties the holder (Disconnected).
// A failed flush is answered with its text unchanged; the handle is released
// all the same while the other fields stay.
util::Status close_client(NatsSyncClient& holder);

}  // namespace devsync
