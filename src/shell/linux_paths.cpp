/*
 * Finds the base directories from environment variables, with fallbacks where these are unset,
 * empty or not absolute. app_data_dir and document_dir build on home_dir and pass its error on.
 * Results are not cached, so each call reads the environment again, and app_data_dir also creates
 * its folder.
 */
#include "shell/linux_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace shell {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

class LinuxPathResolver final : public PathResolver {
 public:
  explicit LinuxPathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  util::Result<fs::path> home_dir() const override {
    std::string home = env("HOME");
    if (home.empty()) {
      // The account's own entry stands in when HOME is unset or empty. A relative HOME does not
      // get here and is refused below.
      if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
    }
    if (home.empty() || home.front() != '/') return util::err("Could not resolve the home directory");
    return fs::path(home);
  }

  util::Result<fs::path> app_data_dir() const override {
    fs::path base;
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
      base = xdg;
    } else {
      auto home = home_dir();
      if (!home) return home;
      base = *home / ".local" / "share";
    }
    fs::path dir = base / identifier_;
    std::error_code ec;
    // Makes the parents with default permissions, since mkdir creates just the last folder and
    // gives it mode 0700. An error here is not reported at once, because a missing parent makes
    // the mkdir fail.
    fs::create_directories(base, ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
      if (errno != EEXIST) {
        return util::err(std::string("Could not create the application data directory: ") + std::strerror(errno));
      }
      // A folder made by someone else (or an earlier version) may be open to
      // every local user; it holds the database and the vault files.
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) != 0700) {
        (void)::chmod(dir.c_str(), 0700);
      }
    }
    return dir;
  }

  util::Result<fs::path> document_dir() const override {
    auto home = home_dir();
    if (!home) return home;
    // xdg-user-dirs keeps the localised name of the documents folder.
    std::string config = env("XDG_CONFIG_HOME");
    fs::path dirs_file = (config.empty() || config.front() != '/' ? *home / ".config" : fs::path(config)) / "user-dirs.dirs";
    std::ifstream in(dirs_file);
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOCUMENTS_DIR=\"";
      // The prefix test comes first, so back() is not called on an empty line.
      if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      // With home "/home/user", the value "$HOME/Papers" gives "/home/user/Papers"; 5 is the
      // length of "$HOME".
      if (value.rfind("$HOME", 0) == 0) return fs::path(home->string() + value.substr(5));
      if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    // Reached when the file is missing or has no usable entry.
    return *home / "Documents";
  }

  util::Result<fs::path> temp_dir() const override {
    std::string tmp = env("TMPDIR");
    return fs::path(!tmp.empty() && tmp.front() == '/' ? tmp : "/tmp");
  }

 private:
  std::string identifier_;
};

}  // namespace

std::shared_ptr<const PathResolver> make_linux_path_resolver(std::string identifier) {
  return std::make_shared<LinuxPathResolver>(std::move(identifier));
}

}  // namespace shell
