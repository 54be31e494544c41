// What travels beside a change's body in NATS message headers. Devices that
// read only the body skip headers, so everything here is added knowledge: the
// uuids behind the row ids a payload names, and a document's whole item list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devsync {

using MessageHeaders = std::vector<std::pair<std::string, std::string>>;

// A JSON object: each reference column of the payload that holds a row id,
// mapped to the uuid of that row on the sending device (null when the sender
// could not name it). Present, possibly as {}, on every upsert and lock this
// program sends, which also tells a receiver the sender knows the form.
inline constexpr std::string_view kReferencesHeader = "Pembrix-References";
// On invoice and quote upserts and locks: a JSON array of the document's
// items as the sender holds them when it sends, each {"row": <row object>,
// "references": <object as above>}.
inline constexpr std::string_view kItemsHeader = "Pembrix-Items";

std::optional<std::string> header_value(const MessageHeaders& headers, std::string_view name);

// The name under which the client sends a change's message id, by which the
// stream stores one message per id.
inline constexpr std::string_view kMessageIdHeader = "Nats-Msg-Id";

// The longest header block a JetStream stream stores: a message whose headers
// are longer is refused as a whole, body and all.
inline constexpr std::size_t kMaxHeaderBlockBytes = 65535;

// The length of the header block the client writes for these headers and
// the message id (none when empty): the version line, one "name: value" line
// each and the closing blank line.
std::size_t header_block_bytes(const MessageHeaders& headers, std::string_view message_id);

// Leaves the item list out when the headers would not be stored with it. The
// items travel in their own changes all the same; a receiver then takes them
// from those, as from a sender that sends no list.
void fit_headers(MessageHeaders& headers, std::string_view message_id);

}  // namespace devsync
