#ifndef TESTS_PLUGIN_HTTP_TEST_SERVER_H
#define TESTS_PLUGIN_HTTP_TEST_SERVER_H

// A small HTTP server for tests, on plain POSIX sockets: it listens on the
// loopback, reads one request per connection and answers it as the test's
// script says. Every wait has a limit, and it stops by itself when it goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace testing_http {

// What the server does with one request.
struct Reply {
  enum After {
    kClose,     // close the connection once the bytes are sent
    kHoldOpen,  // keep it open, sending nothing more, until the client closes it
  };
  std::string bytes;
  After after = kClose;
};

inline Reply Response(const std::string& status, const std::string& headers, const std::string& body) {
  Reply reply;
  reply.bytes = "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
  return reply;
}

inline Reply Chunked(const std::string& status, const std::string& headers, const std::vector<std::string>& chunks) {
  Reply reply;
  reply.bytes = "HTTP/1.1 " + status + "\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
    reply.bytes += size + chunk + "\r\n";
  }
  reply.bytes += "0\r\n\r\n";
  return reply;
}

inline Reply NotFound() { return Response("404 Not Found", "Content-Type: text/html\r\n", "<html>missing</html>"); }

inline Reply Redirect(const std::string& location) {
  return Response("301 Moved Permanently", "Location: " + location + "\r\n", "");
}

// One request as the server saw it.
struct Request {
  std::string text;        // the bytes up to and with the blank line
  std::string localAddress;  // the address the client connected to

  std::string Target() const {  // "/favicon.ico" of "GET /favicon.ico HTTP/1.1"
    size_t start = text.find(' ');
    size_t end = text.find(' ', start + 1);
    return start == std::string::npos || end == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
  }
  std::string Host() const {
    size_t start = text.find("\r\nHost: ");
    if (start == std::string::npos) return "";
    start += 8;
    return text.substr(start, text.find("\r\n", start) - start);
  }
};

class Server {
 public:
  using Script = std::function<Reply(const Request&)>;

  // Listens on 127.0.0.1 or, with `anyAddress` (for use inside a network
  // namespace whose only interface is the loopback), on every address of it.
  explicit Server(Script script, bool anyAddress = false) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

  // True once `count` requests have come, false after the wait.
  bool WaitForRequests(size_t count) {
    return test_support::WaitUntil([&] { return requests().size() >= count; });
  }

 private:
  static constexpr int kPollMs = 20;
  static constexpr int kRequestWaitMs = test_support::kGenerousWaitMs;
  static constexpr int kHoldLimitMs = 2 * test_support::kGenerousWaitMs;

  void Run() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, kPollMs) != 1) continue;
      sockaddr_in local{};
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      socklen_t size = sizeof(local);
      getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
      Serve(client, text);
      close(client);
    }
  }

  void Serve(int client, const std::string& localAddress) {
    Request request;
    request.localAddress = localAddress;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    char chunk[4096];
    while (request.text.find("\r\n\r\n") == std::string::npos && request.text.size() < 65536) {
      if (stop_ || std::chrono::steady_clock::now() > deadline) return;
      pollfd entry{client, POLLIN, 0};
      if (poll(&entry, 1, kPollMs) != 1) continue;
      ssize_t got = recv(client, chunk, sizeof(chunk), 0);
      if (got <= 0) return;
      request.text.append(chunk, static_cast<size_t>(got));
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.push_back(request);
    }
    Reply reply = script_(request);
    size_t sent = 0;
    while (sent < reply.bytes.size() && !stop_) {
      ssize_t put = send(client, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += static_cast<size_t>(put);
    }
    if (reply.after == Reply::kHoldOpen) {
      auto holdUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldLimitMs);
      while (!stop_ && std::chrono::steady_clock::now() < holdUntil) {
        pollfd entry{client, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) != 1) continue;
        if (recv(client, chunk, sizeof(chunk), 0) <= 0) return;  // the client has gone
      }
    }
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace testing_http

#endif  // TESTS_PLUGIN_HTTP_TEST_SERVER_H
