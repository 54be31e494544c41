// A path resolver over fixed folders, for the application handle of calls in
// tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/ipc.h"

namespace testing_support {

class FakePaths : public shell::PathResolver {
 public:
  // Every base folder is `dir`.
  explicit FakePaths(std::filesystem::path dir) : home_(dir), app_data_(dir), temp_(dir), document_(dir) {}
  // These three folders, and no document folder.
  FakePaths(std::filesystem::path home, std::filesystem::path app_data, std::filesystem::path temp)
      : home_(std::move(home)), app_data_(std::move(app_data)), temp_(std::move(temp)) {}

  util::Result<std::filesystem::path> app_data_dir() const override { return app_data_; }
  util::Result<std::filesystem::path> home_dir() const override { return home_; }
  util::Result<std::filesystem::path> document_dir() const override {
    if (!document_) return util::err("no document directory");
    return *document_;
  }
  util::Result<std::filesystem::path> temp_dir() const override { return temp_; }

 private:
  std::filesystem::path home_, app_data_, temp_;
  std::optional<std::filesystem::path> document_;
};

}  // namespace testing_support
