#ifndef TESTS_PP_LOOPBACK_PEER_H
#define TESTS_PP_LOOPBACK_PEER_H

// A peer for socket tests, written on plain POSIX sockets: it listens on
// 127.0.0.1 and talks to the socket under test. Every wait has a limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "pp/net_address.h"
#include "support/loopback_listener.h"
#include "support/wait_until.h"

namespace testing_peer {

constexpr int kWaitMs = test_support::kGenerousWaitMs;

inline pp::NetAddress LoopbackAddress(uint16_t port) {
  PP_NetAddress_IPv4 ipv4{};
  ipv4.port = htons(port);
  ipv4.addr[0] = 127;
  ipv4.addr[3] = 1;
  return pp::NetAddress(pp::InstanceHandle(1), ipv4);
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
class Listener {
 public:
  explicit Listener(int receive_buffer = 0) {
    fd_ = ListenOnLoopback(0, &port_, 8, receive_buffer);
  }
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return static_cast<uint16_t>(port_); }
  pp::NetAddress address() const { return LoopbackAddress(port_); }

  // The next connection, or -1 after the wait.
  int Accept() {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, kWaitMs) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  void Stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort() {
  Listener listener;
  return listener.port();  // the listener closes when it goes
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t put = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

// Reads exactly `count` bytes, or what arrived before the wait ran out or
// the stream ended.
inline std::string ReceiveExactly(int fd, size_t count) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  char chunk[65536];
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) != 1) continue;
    ssize_t got = recv(fd, chunk, std::min(sizeof(chunk), count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace testing_peer

#endif  // TESTS_PP_LOOPBACK_PEER_H
