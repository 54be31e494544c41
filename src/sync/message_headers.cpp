#include "sync/message_headers.h"

namespace devsync {

std::optional<std::string> header_value(const MessageHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace devsync
