// Store commands. Argument and answer forms:
//   load {path, options?{autoSave, defaults}} -> rid (the same rid for a store
//   already loaded); get_store {path} -> rid or null; get {rid, key} ->
//   [value, exists]; set {rid, key, value} -> null; has {rid, key} -> bool;
//   delete {rid, key} -> bool (whether it existed); clear, reset, reload,
//   save {rid} -> null; keys, values, entries ([[key, value]...]), length
//   {rid}. A store file is written as indented JSON through a temporary file
//   that is flushed and renamed into place.
#include "plugins/store/store_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;

// A store path relative to the application data directory, cleaned of "."
// and empty parts. Absolute paths, "..", NUL and directory names are refused,
// so a store never names a file outside that directory.
util::Result<std::string> relative_store_path(const std::string& path) {
  auto refuse = [&] {
    return util::err("invalid store path " + json(path).dump() +
                     ": must name a file relative to the application data directory");
  };
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos || path.back() == '/') {
    return refuse();
  }
  std::string clean;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean.push_back('/');
      clean.append(part);
    }
    i = j + 1;
  }
  if (clean.empty() || path.ends_with("/.") || path == ".") return refuse();
  return clean;
}

util::Result<std::string> store_file(const std::string& command, const json& args, const shell::AppHandle& app,
                                     std::string* name) {
  auto path = shell::Args(command, args).text("path");
  if (!path) return path;
  auto rel = relative_store_path(*path);
  if (!rel) return rel;
  if (!app.paths) return util::err("the application data directory is unknown");
  auto dir = app.paths->app_data_dir();
  if (!dir) return util::err(dir.error());
  *name = *path;
  return (*dir / *rel).string();
}

// Reads a store file: a missing or empty file is an empty store.
util::Result<json> read_store_file(const StoreRegistry::Store& store) {
  struct stat st {};
  if (::stat(store.file.c_str(), &st) != 0 && errno == ENOENT) return json::object();
  auto bytes = util::read_file(store.file);
  if (!bytes) return util::err("failed to load store " + store.name + ": " + bytes.error());
  if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  json parsed = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return util::err("failed to load store " + store.name + ": the file is not valid JSON");
  if (!parsed.is_object()) return util::err("failed to load store " + store.name + ": the file does not hold a JSON object");
  return parsed;
}

// Stored entries over the defaults, key by key.
json overlay(const json& defaults, const json& stored) {
  json data = defaults;
  data.update(stored);
  return data;
}

util::Result<bool> auto_save_option(const std::string& command, const json& options) {
  auto it = options.find("autoSave");
  if (it == options.end() || it->is_null()) return true;
  if (it->is_boolean()) return it->get<bool>();
  // A debounce interval in milliseconds; any positive interval saves after
  // each change.
  if (it->is_number()) return it->get<double>() > 0;
  return shell::Args(command, options).error("options", "autoSave must be a boolean or a number of milliseconds");
}

}  // namespace

util::Status StoreRegistry::save(const Store& store) const {
  std::string text = store.data.dump(2, ' ', false, json::error_handler_t::replace);
  std::string parent = std::filesystem::path(store.file).parent_path().string();
  if (auto cause = util::create_directories(parent)) return util::err("failed to save store " + store.name + ": " + *cause);
  // The settings name the unlock methods in use: the owner's alone.
  if (auto f = util::replace_file(store.file, text, hooks_, util::FileAccess::OwnerOnlyWhenNew)) {
    return util::err("failed to save store " + store.name + ": " + f->cause);
  }
  return {};
}

util::Result<json> StoreRegistry::load(const json& args, const shell::AppHandle& app) {
  Store store;
  PEMBRIX_TRY(file, store_file("load", args, app, &store.name));
  if (auto it = rid_by_file_.find(*file); it != rid_by_file_.end()) return json(it->second);
  store.file = *file;

  json options = json::object();
  if (auto it = args.find("options"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return shell::Args("load", args).mismatch("options", *it, "a map");
    options = *it;
  }
  PEMBRIX_TRY(auto_save, auto_save_option("load", options));
  store.auto_save = *auto_save;
  if (auto it = options.find("defaults"); it != options.end() && !it->is_null()) {
    if (!it->is_object()) return shell::Args("load", args).error("options", "defaults must be an object");
    store.defaults = *it;
  }

  PEMBRIX_TRY(stored, read_store_file(store));
  store.data = overlay(store.defaults, *stored);
  std::uint64_t rid = next_rid_++;
  rid_by_file_[store.file] = rid;
  stores_.emplace(rid, std::move(store));
  return json(rid);
}

util::Result<json> StoreRegistry::get_store(const json& args, const shell::AppHandle& app) {
  std::string name;
  PEMBRIX_TRY(file, store_file("get_store", args, app, &name));
  auto it = rid_by_file_.find(*file);
  return it == rid_by_file_.end() ? json(nullptr) : json(it->second);
}

util::Result<StoreRegistry::Store*> StoreRegistry::store_of(const std::string& command, const json& args) {
  PEMBRIX_TRY(rid, shell::Args(command, args).value("rid"));
  const json& id = **rid;
  if (!id.is_number_integer() || id.get<std::int64_t>() < 0) return shell::Args(command, args).error("rid", "expected a resource id");
  auto it = stores_.find(id.get<std::uint64_t>());
  if (it == stores_.end()) return util::err("resource id " + id.dump() + " is invalid");
  return &it->second;
}

util::Result<json> StoreRegistry::run(const std::string& command, const json& args, const shell::AppHandle& app) {
  if (command == "load") return load(args, app);
  if (command == "get_store") return get_store(args, app);

  static const std::vector<std::string> known = {"get",   "set",   "has",  "delete",  "clear",  "reset", "keys",
                                                 "values", "entries", "length", "reload", "save"};
  if (std::find(known.begin(), known.end(), command) == known.end()) {
    return util::err("plugin store has no command " + command);
  }
  PEMBRIX_TRY(found, store_of(command, args));
  Store& store = **found;
  auto done = [](util::Status s) -> util::Result<json> {
    if (!s.ok()) return std::move(s).take_error();
    return json(nullptr);
  };

  if (command == "keys" || command == "values" || command == "entries") {
    json out = json::array();
    for (const auto& [k, v] : store.data.items()) {
      out.push_back(command == "keys" ? json(k) : command == "values" ? v : json::array({k, v}));
    }
    return out;
  }
  if (command == "length") return json(store.data.size());
  if (command == "clear") {
    store.data = json::object();
    return done(changed(store));
  }
  if (command == "reset") {
    store.data = store.defaults;
    return done(changed(store));
  }
  if (command == "reload") {
    PEMBRIX_TRY(stored, read_store_file(store));
    store.data = overlay(store.defaults, *stored);
    return json(nullptr);
  }
  if (command == "save") return done(save(store));

  PEMBRIX_TRY(key, shell::Args(command, args).text("key"));
  auto it = store.data.find(*key);
  bool present = it != store.data.end();
  if (command == "get") return json::array({present ? *it : json(nullptr), present});
  if (command == "has") return json(present);
  if (command == "delete") {
    if (!present) return json(false);
    store.data.erase(it);
    if (auto s = changed(store); !s.ok()) return std::move(s).take_error();
    return json(true);
  }
  // set
  PEMBRIX_TRY(value, shell::Args(command, args).value("value"));
  store.data[*key] = **value;
  return done(changed(store));
}

}  // namespace plugins
