// What travels beside a change's body in NATS message headers. Devices that
// read only the body skip headers, so everything here is added knowledge: the
// uuids behind the row ids a payload names, and a document's whole item list.
#pragma once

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

}  // namespace devsync
