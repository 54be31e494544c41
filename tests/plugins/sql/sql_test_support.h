// A harness for the SQL plug-in: a data directory of its own, a path
// resolver pointing at it, and calls whose answers are caught by the
// responder's sink and waited for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/plugin.h"

namespace plugins::sql::testing {

using shell::json;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pembrix-sql-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FixedPaths : public shell::PathResolver {
 public:
  explicit FixedPaths(std::filesystem::path data) : data_(std::move(data)) {}
  util::Result<std::filesystem::path> app_data_dir() const override { return data_; }
  util::Result<std::filesystem::path> home_dir() const override { return data_; }
  util::Result<std::filesystem::path> document_dir() const override { return data_; }
  util::Result<std::filesystem::path> temp_dir() const override { return data_; }

 private:
  std::filesystem::path data_;
};

struct Answer {
  bool ok = false;
  json value;
  std::thread::id thread;  // where the responder was called
};

// Sends one command; the future holds the answer once the responder fires.
inline std::future<Answer> send(shell::Plugin& plugin, const shell::AppHandle& app, std::string command, json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::PluginCall call{std::move(command), std::move(args), {}, app,
                         shell::Responder([promise](bool ok, json value) {
                           promise->set_value(Answer{ok, std::move(value), std::this_thread::get_id()});
                         })};
  plugin.handle(std::move(call));
  return future;
}

inline Answer call(shell::Plugin& plugin, const shell::AppHandle& app, std::string command, json args) {
  return send(plugin, app, std::move(command), std::move(args)).get();
}

}  // namespace plugins::sql::testing
