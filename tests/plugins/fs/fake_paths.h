// A path resolver over fixed directories.
#pragma once

#include <memory>
#include <string>

#include "shell/ipc.h"

namespace testing_support {

// Holds plain strings and builds a new path on each call, without checking that the directory
// exists. A test that needs the directories on disk must create them itself.
class FakePaths : public shell::PathResolver {
 public:
  FakePaths(std::string home, std::string app_data, std::string temp)
      : home_(std::move(home)), app_data_(std::move(app_data)), temp_(std::move(temp)) {}
  util::Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path(app_data_); }
  util::Result<std::filesystem::path> home_dir() const override { return std::filesystem::path(home_); }
  // Always fails, so callers can also be run against a directory that cannot be resolved.
  util::Result<std::filesystem::path> document_dir() const override { return util::err("no document directory"); }
  util::Result<std::filesystem::path> temp_dir() const override { return std::filesystem::path(temp_); }

 private:
  std::string home_, app_data_, temp_;
};

}  // namespace testing_support
