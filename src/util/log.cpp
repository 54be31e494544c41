/*
 * Writes each diagnostic line to standard error under one process-wide mutex, so concurrent
 * callers cannot mix a text with another's newline; debug lines reuse that path.
 */
#include "util/log.h"

#include <cstdio>
#include <mutex>

namespace util {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void log_error(std::string_view line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void log_debug([[maybe_unused]] std::string_view line) {
#ifdef PEMBRIX_DEBUG_LOG
  log_error(line);
#endif
}

}  // namespace util
