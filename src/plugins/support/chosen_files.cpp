// Files named in save dialogs; see chosen_files.h.
#include "plugins/support/chosen_files.h"

#include <mutex>
#include <set>

#include "plugins/support/path_scope.h"

namespace plugins {
namespace {

// Dialogs answer on the main thread, file commands may run on workers.
std::mutex chosen_mutex;
std::set<std::string>& chosen() {  // guarded by chosen_mutex
  static std::set<std::string> files;
  return files;
}

}  // namespace

void remember_chosen_file(std::string_view path) {
  auto normalized = normalize_path(path);
  if (!normalized) return;
  std::lock_guard lock(chosen_mutex);
  chosen().insert(*normalized);
}

bool chosen_file(const std::string& normalized) {
  std::lock_guard lock(chosen_mutex);
  return chosen().count(normalized) > 0;
}

}  // namespace plugins
