// UTF-8 checks with the error texts the host reports for decrypted values.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace wire {

// Success when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of
// <n> bytes from index <i>" or, for a sequence cut off by the end,
// "incomplete utf-8 byte sequence from index <i>".
util::Status check_utf8(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace wire
