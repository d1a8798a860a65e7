#ifndef TESTS_HOST_WEB_RAW_PAGE_H
#define TESTS_HOST_WEB_RAW_PAGE_H

// A page's WebSocket on a plain socket, for tests that must see which messages come as
// binary frames (the pictures) and which as text.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/web/web_client.h"
#include "support/wait_until.h"

namespace web_test {

// A message as a page receives it: binary or text, and its bytes.
struct Message {
  bool binary = false;
  std::string bytes;
  // Of a picture (its header: kind, format, header length, session, width, height).
  unsigned U16(size_t at) const {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  }
  uint32_t Session() const { return U16(4) | static_cast<uint32_t>(U16(6)) << 16; }
  unsigned Width() const { return U16(8); }
  unsigned Height() const { return U16(10); }
  // The first pixel after a 12-byte header.
  unsigned Pixel() const { return U16(12); }
};

// A page on a raw socket, to see which frames are binary.
class RawPage {
 public:
  ~RawPage() { Close(); }
  // What follows the server's 101 in the same read is the first frames: kept.
  bool Open(uint16_t port, const std::string& token, const std::string& origin) {
    fd_ = web_test::ConnectTo(port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (fd_ < 0 || !web_test::SendAll(fd_, "GET /ws HTTP/1.1\r\nHost: " + host +
                                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                                                token + "\r\nOrigin: " + origin + "\r\n\r\n")) {
      return false;
    }
    in_ = web_test::ReadFor(fd_, test_support::kGenerousWaitMs, "\r\n\r\n");
    const size_t end = in_.find("\r\n\r\n");
    if (in_.compare(0, 12, "HTTP/1.1 101") != 0 || end == std::string::npos) return false;
    in_.erase(0, end + 4);
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& text) { return web_test::SendRawFrame(fd_, 1, text, text.size()); }

  // The next message; false when none came in a generous while or the stream ended.
  bool Read(Message* message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kGenerousWaitMs);
    for (;;) {
      if (TakeFrame(message)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return false;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Reads until a text message holds `part`: the pictures that came before it.
  bool PicturesUntil(const std::string& part, std::vector<Message>* pictures) {
    Message message;
    while (Read(&message)) {
      if (message.binary) {
        pictures->push_back(message);
      } else if (message.bytes.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  bool TakeFrame(Message* message) {
    if (in_.size() < 2) return false;
    const uint8_t opcode = static_cast<uint8_t>(in_[0]) & 0x0F;
    uint64_t length = static_cast<uint8_t>(in_[1]) & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (in_.size() < 4) return false;
      length = (static_cast<uint8_t>(in_[2]) << 8) | static_cast<uint8_t>(in_[3]);
      header = 4;
    } else if (length == 127) {
      if (in_.size() < 10) return false;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<uint8_t>(in_[2 + i]);
      header = 10;
    }
    if (in_.size() < header + length) return false;
    message->binary = opcode == 2;
    message->bytes = in_.substr(header, static_cast<size_t>(length));
    in_.erase(0, header + static_cast<size_t>(length));
    return true;
  }

  int fd_ = -1;
  std::string in_;
};

}  // namespace web_test

#endif  // TESTS_HOST_WEB_RAW_PAGE_H
