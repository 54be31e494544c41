// A loopback port in front of a test server that answers chosen connections
// itself, the way the server answers a client it refuses: it greets with a
// nonce the test gives, reads the client's CONNECT and answers
// "Authorization Violation". Every other connection passes through to the
// server unchanged. So a test chooses the nonce a client signs, which a real
// server picks at random.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsync::testing {

class RefusingProxy {
 public:
  // The first `nonces.size()` connections are greeted with these nonces
  // and refused; the rest go to 127.0.0.1:`server_port`.
  RefusingProxy(int server_port, std::vector<std::string> nonces)
      : server_port_(server_port), nonces_(std::move(nonces)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(0);
    socklen_t size = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return;
    }
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] { accept_all(); });
  }
  ~RefusingProxy() {
    shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : relays_) t.join();
    for (int fd : open_) close(fd);
    close(listener_);
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;

  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  // The CONNECT lines of the refused connections, in their order (empty
  // where the client sent none).
  std::vector<std::string> refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // The next connections are greeted with these nonces and refused.
  void refuse_next(const std::vector<std::string>& nonces) {
    std::lock_guard lock(mutex_);
    nonces_.insert(nonces_.begin() + static_cast<std::ptrdiff_t>(next_), nonces.begin(), nonces.end());
  }
  // Cuts every connection passed through, as a lost link does.
  void cut_links() {
    std::lock_guard lock(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
  }

  static void send_all(int fd, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void accept_all() {
    for (;;) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      ++accepted_;
      open_.push_back(client);
      if (next_ < nonces_.size()) {
        relays_.emplace_back([this, client, nonce = nonces_[next_++]] { refuse(client, nonce); });
      } else {
        relays_.emplace_back([this, client] { relay(client); });
      }
    }
  }

  void refuse(int client, const std::string& nonce) {
    send_all(client, "INFO {\"server_id\":\"PROXY\",\"server_name\":\"PROXY\",\"version\":\"2.9.11\",\"proto\":1,"
                     "\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port_) +
                         ",\"headers\":true,\"auth_required\":true,\"max_payload\":1048576,\"nonce\":\"" + nonce +
                         "\"}\r\n");
    std::string line;
    char c = 0;
    while (recv(client, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(mutex_);
      refused_.push_back(line);
    }
    send_all(client, "-ERR 'Authorization Violation'\r\n");
    shutdown(client, SHUT_RDWR);
  }

  void relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(server_port_);
    if (connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(server);
      shutdown(client, SHUT_RDWR);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      open_.push_back(server);
    }
    pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open && poll(fds, 2, -1) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
        } else {
          send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
        }
      }
    }
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
  }

  int server_port_;
  std::vector<std::string> nonces_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards what follows
  int accepted_ = 0;
  std::size_t next_ = 0;  // the nonce of the next refused connection
  std::vector<std::string> refused_;
  std::vector<int> open_;  // closed when the proxy goes
  std::vector<std::thread> relays_;
  std::thread accepting_;
};

}  // namespace devsync::testing
