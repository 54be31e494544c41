// A real "nats-server -js" for the transport tests and the sync benchmark:
// started on a loopback port of its own choosing (it reports the port in a
// ports file, so no port is guessed and then raced for) with a user and
// password (and an nkey user), its store in a temporary folder, stopped and
// removed with the object. It can be killed and started again on the same
// port with the same store, as a server outage looks to a client. `error()`
// says why it is not running, with the end of the server's log.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace devsync::testing {

inline constexpr const char* kNatsUser = "pembrix";
inline constexpr const char* kNatsPassword = "correct horse";

class NatsServer {
 public:
  // `nkey_user` is a public user key the server also admits.
  explicit NatsServer(const std::string& nkey_user) : nkey_user_(nkey_user), dir_(folder_.path()) { start(-1); }
  // The server stops before its folder goes.
  ~NatsServer() { stop(SIGTERM); }
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  const std::string& error() const { return error_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The server dies at once, as on a crash or a pulled cable.
  void kill_now() { stop(SIGKILL); }
  // Back on the same port with the same store; false (with error()) when it
  // does not come up.
  bool restart() {
    stop(SIGKILL);
    start(port_);
    return error_.empty();
  }

 private:
  void stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // Starts the server on `port` (-1: one it picks) and waits until it has
  // written its ports file, which it does once it accepts clients.
  void start(int port) {
    error_.clear();
    const auto ports_dir = dir_ / "ports";
    std::error_code ec;
    std::filesystem::remove_all(ports_dir, ec);
    std::filesystem::create_directories(ports_dir);
    const auto conf = dir_ / "server.conf";
    std::ofstream(conf) << "listen: 127.0.0.1:" << port << "\n"
                        << "ports_file_dir: \"" << ports_dir.string() << "\"\n"
                        << "jetstream { store_dir: \"" << (dir_ / "store").string() << "\" }\n"
                        << "authorization { users = [\n"
                        << "  { user: \"" << kNatsUser << "\", password: \"" << kNatsPassword << "\" }\n"
                        << "  { nkey: \"" << nkey_user_ << "\" }\n"
                        << "] }\n";
    const std::string conf_text = conf.string();
    const std::string log = (dir_ / "server.log").string();
    const char* argv[] = {"nats-server", "-js", "-c", conf_text.c_str(), "-l", log.c_str(), nullptr};
    if (posix_spawnp(&pid_, "nats-server", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      error_ = "nats-server could not be started (install it with scripts/install-deps.sh)";
      pid_ = 0;
      return;
    }
    // A generous bound: a loaded machine running sanitizer builds starts a
    // server slowly, and a server that exits is noticed at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        error_ = "nats-server exited while starting: " + log_tail();
        return;
      }
      if (const int p = reported_port(ports_dir); p > 0) {
        port_ = p;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "nats-server did not report its port within 60 s: " + log_tail();
  }

  // The client port in the server's ports file ({"nats":["nats://127.0.0.1:N"],…}).
  static int reported_port(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".ports") continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto at = text.find("nats://");
      if (at == std::string::npos || text.find('}') == std::string::npos) continue;  // not completely written yet
      const auto colon = text.find(':', at + 7);
      if (colon == std::string::npos) continue;
      const int port = std::atoi(text.c_str() + colon + 1);
      if (port > 0) return port;
    }
    return 0;
  }

  std::string log_tail() const {
    std::ifstream in(dir_ / "server.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  std::string nkey_user_;
  testing_support::TempDir folder_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace devsync::testing
