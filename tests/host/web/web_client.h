#ifndef TESTS_HOST_WEB_WEB_CLIENT_H
#define TESTS_HOST_WEB_WEB_CLIENT_H

// Clients of the console's web server for tests, on loopback: raw HTTP over a plain
// socket (so that a request can be as broken as a test wants), and a real WebSocket
// client (Beast's, in the client role, which masks its frames as a browser does).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/wait_until.h"

namespace web_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A connected loopback socket, or -1.
inline int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What arrives until the server closes, or `limitMs` passes, or `until` has arrived.
inline std::string ReadFor(int fd, int limitMs, const std::string& until = std::string()) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

// One whole exchange: the request's bytes as they are, and everything answered until
// the server closes (or the end of the answer's header and its declared body).
inline std::string Exchange(uint16_t port, const std::string& request, int limitMs = test_support::kGenerousWaitMs) {
  int fd = ConnectTo(port);
  if (fd < 0) return std::string();
  SendAll(fd, request);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string more = ReadFor(fd, 200);
    answer += more;
    size_t end = answer.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = answer.find("Content-Length: ");
      if (length != std::string::npos && length < end) {
        size_t body = std::stoul(answer.substr(length + 16));
        if (answer.size() >= end + 4 + body) break;
      }
    }
    if (more.empty()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char byte;
        if (recv(fd, &byte, 1, MSG_PEEK) == 0) break;
      }
    }
  }
  close(fd);
  return answer;
}

// The status code of an answer, or 0.
inline int StatusOf(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

inline std::string Get(const std::string& target, const std::string& host, const std::string& extra = std::string()) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
}

// A WebSocket opened by hand on a plain socket, for frames no client library would send,
// signed in as a program is, with the printed token as a Bearer credential: the socket
// after the server's 101, or -1.
inline int OpenRawWebSocket(uint16_t port, const std::string& token, const std::string& origin) {
  int fd = ConnectTo(port);
  if (fd < 0) return -1;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  SendAll(fd, "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
              token + "\r\nOrigin: " + origin + "\r\n\r\n");
  std::string answer = ReadFor(fd, test_support::kGenerousWaitMs, "\r\n\r\n");
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One masked frame (as a browser sends) with `announced` as its length, followed by
// `payload` (which may be shorter: the rest is never sent).
inline bool SendRawFrame(int fd, uint8_t opcode, const std::string& payload, uint64_t announced) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (announced < 126) {
    frame += static_cast<char>(0x80 | announced);
  } else if (announced < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(announced >> 8);
    frame += static_cast<char>(announced & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((announced >> shift) & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return SendAll(fd, frame);
}

// The code of the first close frame the server sends, skipping other frames; -1 when
// none comes.
inline int ReadRawCloseCode(int fd, int limitMs = test_support::kGenerousWaitMs) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  size_t at = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    while (got.size() >= at + 2) {
      const uint8_t opcode = static_cast<uint8_t>(got[at]) & 0x0F;
      uint64_t length = static_cast<uint8_t>(got[at + 1]) & 0x7F;
      size_t header = 2;
      if (length == 126) {
        if (got.size() < at + 4) break;
        length = (static_cast<uint8_t>(got[at + 2]) << 8) | static_cast<uint8_t>(got[at + 3]);
        header = 4;
      } else if (length == 127) {
        if (got.size() < at + 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<uint8_t>(got[at + 2 + i]);
        header = 10;
      }
      if (got.size() < at + header + length) break;
      if (opcode == 8) {
        if (length < 2) return 1005;
        return (static_cast<uint8_t>(got[at + header]) << 8) | static_cast<uint8_t>(got[at + header + 1]);
      }
      at += header + length;
    }
    std::string more = ReadFor(fd, 100);
    if (more.empty()) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_PEEK) <= 0) return -1;
    }
    got += more;
  }
  return -1;
}

// A socket bound to [::1]:port (0: any), listening when asked; -1 where there is no IPv6.
inline int BindIpv6Loopback(uint16_t port, bool listening, uint16_t* bound = nullptr) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || (listening && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (bound != nullptr) *bound = ntohs(address.sin6_port);
  return fd;
}

// A listener on [::1] at a port that is free on 127.0.0.1, held as another program would
// hold it: its descriptor, -1 where there is no IPv6, -2 when no such port was found.
inline int HoldIpv6Only(uint16_t* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int holder = BindIpv6Loopback(0, true, port);
    if (holder < 0) return -1;
    const int free4 = ConnectTo(*port);
    if (free4 < 0) return holder;
    close(free4);
    close(holder);
  }
  return -2;
}

// A page's WebSocket, synchronous; every read gives up after a while instead of hanging.
class Page {
 public:
  Page() : ws_(io_) {}

  // What an upgrade presents; empty members are not sent.
  struct Upgrade {
    std::string bearer;     // Authorization: Bearer
    std::string protocols;  // Sec-WebSocket-Protocol, as a page offers them
    std::string origin;
    std::string host;       // 127.0.0.1:PORT when empty
    std::string cookie;
    std::string address = "127.0.0.1";  // where to connect
    int receiveBuffer = 0;              // the system's receive buffer, when set: a page that reads little
  };

  // Opens /ws with the token as a program presents it (Bearer) and the Origin given;
  // false and the HTTP status on refusal.
  bool Open(uint16_t port, const std::string& token, const std::string& origin, int* status = nullptr,
            const std::string& host = std::string()) {
    Upgrade upgrade;
    upgrade.bearer = token;
    upgrade.origin = origin;
    upgrade.host = host;
    return Open(port, upgrade, status);
  }

  bool Open(uint16_t port, const Upgrade& upgrade, int* status = nullptr) {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address(upgrade.address), port);
    if (upgrade.receiveBuffer > 0) {
      ws_.next_layer().open(endpoint.protocol(), ec);
      if (!ec) ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(upgrade.receiveBuffer), ec);
      if (ec) return false;
    }
    ws_.next_layer().connect(endpoint, ec);
    if (ec) return false;
    // A page's small messages go out at once, not behind the acknowledgement of the last.
    ws_.next_layer().set_option(tcp::no_delay(true), ec);
    const std::string hostValue = upgrade.host.empty() ? "127.0.0.1:" + std::to_string(port) : upgrade.host;
    ws_.set_option(websocket::stream_base::decorator([upgrade](websocket::request_type& request) {
      if (!upgrade.bearer.empty()) request.set(http::field::authorization, "Bearer " + upgrade.bearer);
      if (!upgrade.protocols.empty()) request.set(http::field::sec_websocket_protocol, upgrade.protocols);
      if (!upgrade.origin.empty()) request.set(http::field::origin, upgrade.origin);
      if (!upgrade.cookie.empty()) request.set(http::field::cookie, upgrade.cookie);
    }));
    websocket::response_type response;
    bool done = false;
    ws_.async_handshake(response, hostValue, "/ws", [&](beast::error_code failed) {
      ec = failed;
      done = true;
    });
    io_.restart();
    io_.run_for(std::chrono::milliseconds(limit_ms_));
    if (!done) return false;
    if (status != nullptr) *status = static_cast<int>(response.result_int());
    protocol_ = std::string(response[http::field::sec_websocket_protocol]);
    if (ec) return false;
    ws_.auto_fragment(false);
    return true;
  }

  bool Send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
    return !ec;
  }
  bool SendBinary(const std::string& bytes) {
    beast::error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
    return !ec;
  }

  // The next message, or false when the stream failed, closed (see close_code()) or
  // nothing came within the read limit.
  bool Read(std::string* message) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code failed, size_t) {
      ec = failed;
      done = true;
    });
    io_.restart();
    io_.run_for(std::chrono::milliseconds(limit_ms_));
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run_for(std::chrono::milliseconds(1000));
      error_ = asio::error::timed_out;
      return false;
    }
    if (ec) {
      error_ = ec;
      return false;
    }
    *message = beast::buffers_to_string(buffer.data());
    return true;
  }

  // Reads until a message holds `part`; false when none came.
  bool ReadUntil(const std::string& part, std::string* found = nullptr, int limitMs = test_support::kGenerousWaitMs) {
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline && Read(&message)) {
      if (message.find(part) != std::string::npos) {
        if (found != nullptr) *found = message;
        return true;
      }
    }
    return false;
  }

  // The code of the close the server sent (after a Read failed).
  int close_code() const { return static_cast<int>(ws_.reason().code); }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }
  beast::error_code error() const { return error_; }

  // The subprotocol the server answered, or empty.
  const std::string& protocol() const { return protocol_; }

  void SetReadLimit(int ms) { limit_ms_ = ms; }
  int fd() { return ws_.next_layer().native_handle(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code error_;
  std::string protocol_;
  int limit_ms_ = test_support::kGenerousWaitMs;
};

}  // namespace web_test

#endif  // TESTS_HOST_WEB_WEB_CLIENT_H
