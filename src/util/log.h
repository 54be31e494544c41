// Diagnostics go to standard error, one line each; there is no log file.
// Debug lines are only written when the build enables them, so a normal run
// stays quiet. Never pass key material, passwords or pairing codes here.
#pragma once

#include <string_view>

namespace util {

void log_error(std::string_view line);
void log_debug(std::string_view line);

}  // namespace util
