// A real "nats-server -js" for the transport tests and the sync benchmark:
// started on a free loopback port with a user and password (and an nkey
// user), its store in a temporary folder, stopped and removed with the
// object. `error()` says why it is not running.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Runs a server process for as long as one object lives. The constructor makes the folder, picks a
// port, writes the configuration, starts the process and waits until it accepts connections. A
// step that fails is recorded as text and not thrown, so callers must look at error() before they
// use url().
extern char** environ;

namespace devsync::testing {

inline constexpr const char* kNatsUser = "pembrix";
inline constexpr const char* kNatsPassword = "correct horse";

class NatsServer {
 public:
  // `nkey_user` is a public user key the server also admits.
  explicit NatsServer(const std::string& nkey_user) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/pembrix-nats-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    port_ = free_port();
    const auto conf = dir_ / "server.conf";
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before the server starts.
    std::ofstream(conf) << "listen: 127.0.0.1:" << port_ << "\n"
                        << "jetstream { store_dir: \"" << (dir_ / "store").string() << "\" }\n"
                        << "authorization { users = [\n"
                        << "  { user: \"" << kNatsUser << "\", password: \"" << kNatsPassword << "\" }\n"
                        << "  { nkey: \"" << nkey_user << "\" }\n"
                        << "] }\n";
    // Named strings, because argv below keeps only pointers into them.
    const std::string conf_text = conf.string();
    const std::string log = (dir_ / "server.log").string();
    const char* argv[] = {"nats-server", "-js", "-c", conf_text.c_str(), "-l", log.c_str(), nullptr};
    if (posix_spawnp(&pid_, "nats-server", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      error_ = "nats-server could not be started (install it with scripts/install-deps.sh)";
      // After a failed start the pid has no defined value; zero tells the destructor that there is
      // no process.
      pid_ = 0;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!accepts()) error_ = "nats-server did not start listening on port " + std::to_string(port_);
  }
  ~NatsServer() {
    // kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waits for the server to exit before its store is removed.
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    // The overload with an error code keeps the destructor from throwing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // A copy would stop the same process and remove the same folder twice.
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  const std::string& error() const { return error_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  static int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }
  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace devsync::testing
