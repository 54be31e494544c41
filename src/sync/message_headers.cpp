/*
 * Finds a header by its exact name, measures the header block as sent, and uses that length to
 * decide whether the item list must go.
 */
#include "sync/message_headers.h"

namespace devsync {

std::optional<std::string> header_value(const MessageHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::size_t header_block_bytes(const MessageHeaders& headers, std::string_view message_id) {
  constexpr std::size_t kVersionLine = sizeof("NATS/1.0\r\n") - 1;
  constexpr std::size_t kLineAround = sizeof(": \r\n") - 1;
  constexpr std::size_t kBlankLine = sizeof("\r\n") - 1;
  // The fixed part is 10 + 2 = 12 bytes; a message id "abc" alone adds 11 + 4 + 3, giving 30.
  std::size_t n = kVersionLine + kBlankLine;
  if (!message_id.empty()) n += kMessageIdHeader.size() + kLineAround + message_id.size();
  for (const auto& [key, value] : headers) n += key.size() + kLineAround + value.size();
  return n;
}

void fit_headers(MessageHeaders& headers, std::string_view message_id) {
  // A block of exactly 65535 bytes keeps its list.
  if (header_block_bytes(headers, message_id) <= kMaxHeaderBlockBytes) return;
  std::erase_if(headers, [](const auto& h) { return h.first == kItemsHeader; });
}

}  // namespace devsync
