#ifndef TESTS_SUPPORT_FAKE_GATEWAY_H
#define TESTS_SUPPORT_FAKE_GATEWAY_H

// A classroom gateway for tests, written from the wire description on plain POSIX sockets:
// it listens on 127.0.0.1, takes any number of connections, cuts what each sends into whole
// messages (a header ended by a blank line, holding "Content-Length: ", then that many body
// bytes), records them and answers each through a scripted responder. Every wait has a
// limit; the serving thread stops when the gateway goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/loopback_listener.h"
#include "support/wait_until.h"

namespace fake_gateway {

// One message from the console.
struct Message {
  int connection = 0;  // 0 for the first connection accepted, and so on
  std::string head;    // the header, blank line included
  std::string body;

  bool Has(const std::string& line) const {
    return body.compare(0, line.size() + 1, line + "\n") == 0 || body.find("\n" + line + "\n") != std::string::npos;
  }
};

// A reply as the gateway writes it.
inline std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

class FakeGateway {
 public:
  static constexpr int kWaitMs = test_support::kGenerousWaitMs;
  // Answers one message: the bytes to send back on its connection (empty: nothing).
  typedef std::function<std::string(const Message&)> Responder;

  explicit FakeGateway(Responder responder) : responder_(std::move(responder)) {
    listen_ = ListenOnLoopback(0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }

  ~FakeGateway() {
    stop_ = true;
    thread_.join();
    for (Connection& c : connections_) {
      if (c.fd >= 0) close(c.fd);
    }
    if (listen_ >= 0) close(listen_);
  }

  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  uint16_t port() const { return static_cast<uint16_t>(port_); }

  // Waits for a message satisfying `match`; true when one came in time.
  bool WaitForMessage(const std::function<bool(const Message&)>& match, Message* found = nullptr,
                      int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      for (const Message& message : messages_) {
        if (match(message)) {
          if (found != nullptr) *found = message;
          return true;
        }
      }
      return false;
    });
  }

  bool WaitForLine(const std::string& line, Message* found = nullptr) {
    return WaitForMessage([&](const Message& m) { return m.Has(line); }, found);
  }

  // Waits until the console has closed connection `connection`.
  bool WaitForClose(int connection) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return connection < static_cast<int>(closed_.size()) && closed_[connection];
    });
  }

  int connections() {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(closed_.size());
  }

  // Sends bytes on a connection from the test's thread.
  void SendTo(int connection, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    outbox_.push_back(std::make_pair(connection, bytes));
  }

 private:
  struct Connection {
    int fd = -1;
    std::string pending;
  };

  void Serve() {
    while (!stop_) {
      std::vector<pollfd> entries;
      entries.push_back(pollfd{listen_, POLLIN, 0});
      for (const Connection& c : connections_) entries.push_back(pollfd{c.fd, POLLIN, 0});
      poll(entries.data(), entries.size(), 10);
      if (entries[0].revents & POLLIN) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          Connection c;
          c.fd = fd;
          connections_.push_back(c);
          std::lock_guard<std::mutex> guard(mutex_);
          closed_.push_back(false);
          changed_.notify_all();
        }
      }
      for (size_t i = 1; i < entries.size(); ++i) {
        if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Connection& c = connections_[i - 1];
        if (c.fd < 0) continue;
        char buffer[4096];
        const ssize_t got = recv(c.fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
          close(c.fd);
          c.fd = -1;
          std::lock_guard<std::mutex> guard(mutex_);
          closed_[i - 1] = true;
          changed_.notify_all();
          continue;
        }
        c.pending.append(buffer, static_cast<size_t>(got));
        Cut(static_cast<int>(i - 1), c);
      }
      Flush();
    }
  }

  // Takes whole messages off a connection's bytes and answers them.
  void Cut(int index, Connection& c) {
    for (;;) {
      size_t bodyStart = std::string::npos;
      const size_t lf = c.pending.find("\n\n");
      const size_t crlf = c.pending.find("\r\n\r\n");
      if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) bodyStart = lf + 2;
      if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) bodyStart = crlf + 4;
      if (bodyStart == std::string::npos) return;
      const std::string head = c.pending.substr(0, bodyStart);
      const size_t field = head.find("Content-Length: ");
      const size_t length =
          field == std::string::npos ? 0 : std::strtoul(head.c_str() + field + 16, nullptr, 10);
      if (c.pending.size() < bodyStart + length) return;
      Message message;
      message.connection = index;
      message.head = head;
      message.body = c.pending.substr(bodyStart, length);
      c.pending.erase(0, bodyStart + length);
      const std::string answer = responder_ ? responder_(message) : std::string();
      if (!answer.empty()) SendAll(c.fd, answer);
      std::lock_guard<std::mutex> guard(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    }
  }

  void Flush() {
    std::vector<std::pair<int, std::string>> outbox;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      outbox.swap(outbox_);
    }
    for (const auto& item : outbox) {
      if (item.first < static_cast<int>(connections_.size())) SendAll(connections_[item.first].fd, item.second);
    }
  }

  static void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
      const ssize_t put = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += static_cast<size_t>(put);
    }
  }

  Responder responder_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Connection> connections_;  // the serving thread's only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::vector<bool> closed_;
  std::vector<std::pair<int, std::string>> outbox_;
};

}  // namespace fake_gateway

#endif  // TESTS_SUPPORT_FAKE_GATEWAY_H
