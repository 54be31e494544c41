// The backup-folder commands over the host's file layer. Paths must be absolute:
// the interface always composes them from resolved directories, and a
// relative path would depend on the host's working directory.
#include "cloud_backup/cloud_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "wire/utf8.h"

namespace cloud_backup {
namespace {

util::Error failed(const char* step, const std::string& cause) { return util::err(std::string(step) + cause); }

// The parent directory to create before writing `path`, when it has one.
std::optional<std::string> parent_of(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

}  // namespace

std::string cloud_target_os() { return "linux"; }

std::optional<std::string> cloud_ios_icloud_path() { return std::nullopt; }

util::Status cloud_mkdir(const std::string& path) {
  if (auto cause = util::create_directories(path)) return failed("Failed to create directory: ", *cause);
  return {};
}

bool cloud_path_exists(const std::string& path) {
  if (util::path_problem(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

util::Result<std::string> cloud_read_text_file(const std::string& path) {
  auto content = util::read_file(path);
  if (!content) return failed("Failed to read file: ", content.error());
  if (!wire::check_utf8(*content).ok()) return failed("Failed to read file: ", "stream did not contain valid UTF-8");
  return std::move(content).value();
}

util::Status cloud_write_text_file(const std::string& path, const std::string& contents,
                                   const util::WriteHooks& hooks) {
  if (auto problem = util::path_problem(path)) return failed("Failed to write file: ", *problem);
  if (auto parent = parent_of(path)) {
    if (auto cause = util::create_directories(*parent)) {
      return failed("Failed to create destination directory: ", *cause);
    }
  }
  // A push killed mid-way left its temporary copy in the user's folder,
  // where nothing else would ever remove it.
  (void)util::remove_abandoned_temp_files(path);
  if (auto f = util::replace_file(path, contents, hooks)) return failed("Failed to write file: ", f->cause);
  return {};
}

util::Status cloud_copy_file(const std::string& src, const std::string& dest, const util::WriteHooks& hooks) {
  if (auto problem = util::path_problem(src)) return failed("Failed to read source: ", *problem);
  if (auto problem = util::path_problem(dest)) return failed("Failed to open destination: ", *problem);
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return util::err("Source file does not exist: " + src);
  if (auto parent = parent_of(dest)) {
    if (auto cause = util::create_directories(*parent)) {
      return failed("Failed to create destination directory: ", *cause);
    }
  }
  auto bytes = util::read_file(src);
  if (!bytes) return failed("Failed to read source: ", bytes.error());
  (void)util::remove_abandoned_temp_files(dest);
  if (auto f = util::replace_file(dest, *bytes, hooks)) {
    const char* step = f->stage == util::WriteFailure::Stage::Open ? "Failed to open destination: "
                                                                       : "Failed to write destination: ";
    return failed(step, f->cause);
  }
  return {};
}

}  // namespace cloud_backup
