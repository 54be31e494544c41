// The open key-value stores of the program: each is a JSON object kept in
// memory and in one file below the application data directory, named by a
// relative path and addressed by a resource id once loaded. Not thread-safe:
// the plug-in runs every command on one thread of its own, in arrival order.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "shell/ipc.h"
#include "util/file_io.h"
#include "util/result.h"

namespace plugins {

class StoreRegistry {
 public:
  // `hooks` lets tests inject faults into the file writes.
  explicit StoreRegistry(util::WriteHooks hooks = {}) : hooks_(std::move(hooks)) {}

  // Runs one store command (load, get_store, get, set, has, delete, clear,
  // reset, keys, values, entries, length, reload, save).
  util::Result<shell::json> run(const std::string& command, const shell::json& args, const shell::AppHandle& app);

  struct Store {
    std::string name;  // the relative path as loaded, for messages
    std::string file;  // absolute path of the store file
    shell::json data = shell::json::object();
    shell::json defaults = shell::json::object();
    bool auto_save = true;
  };

 private:
  util::Result<shell::json> load(const shell::json& args, const shell::AppHandle& app);
  util::Result<shell::json> get_store(const shell::json& args, const shell::AppHandle& app);
  util::Result<Store*> store_of(const std::string& command, const shell::json& args);
  util::Status save(const Store& store) const;
  util::Status changed(const Store& store) const { return store.auto_save ? save(store) : util::Status{}; }

  util::WriteHooks hooks_;
  std::map<std::uint64_t, Store> stores_;
  std::map<std::string, std::uint64_t> rid_by_file_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace plugins
