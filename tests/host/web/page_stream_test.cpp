// A page's connection carries its messages in batches, framed by the host, and the
// WebSocket stream's own frames (pongs, the answer to a close) beside them: read by a
// page written from the protocol on a plain socket, every frame must come whole, the
// messages in order, each pong with its ping's payload, and the close last.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/web/web_client.h"
#include "host/web/server_fixture.h"
#include "host/web/web_server.h"
#include "pp/browser.h"
#include "support/wait_until.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;

const char kToken[] = "00112233445566778899aabbccddeeff";

struct Frame {
  int opcode = -1;  // -1: none came, or the stream is not made of whole frames
  std::string payload;
};

// A page on a plain socket whose receive buffer is small, so that the host's batches
// wait for it; it reads frames only when asked.
class SlowPage {
 public:
  ~SlowPage() { Close(); }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Open(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!web_test::SendAll(fd_, "GET /ws HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                    "Authorization: Bearer " + std::string(kToken) + "\r\nOrigin: http://" + host +
                                    "\r\n\r\n")) {
      return false;
    }
    in_ = web_test::ReadFor(fd_, test_support::kGenerousWaitMs, "\r\n\r\n");
    const size_t end = in_.find("\r\n\r\n");
    if (in_.compare(0, 12, "HTTP/1.1 101") != 0 || end == std::string::npos) return false;
    in_.erase(0, end + 4);
    return true;
  }

  bool Send(uint8_t opcode, const std::string& payload) {
    return web_test::SendRawFrame(fd_, opcode, payload, payload.size());
  }

  // The next frame, as the server must send it: unmasked, whole, within a generous while.
  Frame Next() {
    Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kGenerousWaitMs);
    for (;;) {
      if (Take(&frame)) return frame;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return frame;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return frame;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }

  // True once the server has ended the connection with nothing more after what was read.
  bool EndsNow() {
    if (!in_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, test_support::kGenerousWaitMs) <= 0) return false;
    char byte;
    return recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  bool Take(Frame* frame) {
    if (in_.size() < 2) return false;
    const uint8_t first = static_cast<uint8_t>(in_[0]), second = static_cast<uint8_t>(in_[1]);
    uint64_t length = second & 0x7F;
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
    // A server's frames are whole (FIN), unmasked, with no reserved bit.
    if ((first & 0xF0) != 0x80 || (second & 0x80) != 0 || length > (64u << 20)) {
      frame->opcode = -1;
      in_.clear();
      return true;
    }
    if (in_.size() < header + length) return false;
    frame->opcode = first & 0x0F;
    frame->payload = in_.substr(header, static_cast<size_t>(length));
    in_.erase(0, header + static_cast<size_t>(length));
    return true;
  }

  int fd_ = -1;
  std::string in_;
};

class PageStreamTest : public web_test::ServerFixture {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.token = kToken;
    server_.reset(new Server(io_, options));
    std::string error;
    ASSERT_TRUE(server_->Listen(&error)) << error;
    RunLoop();
  }

  // Every page gets it: an entry of the class's log, `size` bytes in all, for a command of the
  // host's own that changes nothing else. Its text is the entry as the host writes it.
  std::string Post(int i, size_t size) {
    const std::string seq = std::to_string(++logged_);
    const std::string head = "{\"Host\":\"log\",\"Seq\":" + seq + ",\"At\":";
    std::string command = "removeEndedTile:" + std::to_string(i) + ":";
    // The rest: 13 digits of time, then the command in its member.
    const size_t around = head.size() + 13 + std::string(",\"Did\":\"\"}").size();
    command.resize(size - around, 'x');
    OnServer([&] { server_->RunCommand(command); });
    return head + "\t" + ",\"Did\":\"" + command + "\"}";
  }

  // Whether a frame is the entry `text` stands for (its time aside, which only the host knows).
  static bool Same(const std::string& frame, const std::string& text) {
    const size_t at = text.find('\t');
    return frame.size() == text.size() + 12 && frame.compare(0, at, text, 0, at) == 0 &&
           frame.compare(at + 13, std::string::npos, text, at + 1, std::string::npos) == 0;
  }

  // Posts messages of every length form and its edges until `bytes` are posted: the texts.
  std::vector<std::string> PostMany(int* next, size_t bytes) {
    static const size_t kSizes[] = {80, 125, 126, 127, 65535, 65536, 70000, 300};
    std::vector<std::string> texts;
    for (size_t posted = 0; posted < bytes; ++*next) {
      texts.push_back(Post(*next, kSizes[static_cast<size_t>(*next) % (sizeof(kSizes) / sizeof(kSizes[0]))]));
      posted += texts.back().size();
    }
    return texts;
  }

  int logged_ = 0;
};

TEST_F(PageStreamTest, PongsAndTheCloseComeBetweenWholeMessagesInOrderAndTheCloseLast) {
  SlowPage page;
  ASSERT_TRUE(page.Open(server_->port()));
  // The snapshot, up to its ready.
  for (;;) {
    const Frame frame = page.Next();
    ASSERT_EQ(frame.opcode, 1);
    if (frame.payload == "{\"Host\":\"ready\"}") break;
  }

  // More than the connection holds waits for the page while it pings (the log keeps the last
  // 500 entries: more than these); then it reads all.
  int next = 0;
  std::vector<std::string> texts = PostMany(&next, 2u << 20);
  ASSERT_TRUE(page.Send(0x9, "first ping"));
  size_t read = 0, pongs = 0;
  while (read < texts.size() || pongs == 0) {
    const Frame frame = page.Next();
    ASSERT_TRUE(frame.opcode == 1 || frame.opcode == 0xA) << frame.opcode << " after message " << read;
    if (frame.opcode == 0xA) {
      EXPECT_EQ(frame.payload, "first ping");
      ++pongs;
      continue;
    }
    ASSERT_LT(read, texts.size());
    ASSERT_TRUE(Same(frame.payload, texts[read])) << "message " << read << ": " << frame.payload.substr(0, 80);
    ++read;
  }
  EXPECT_EQ(pongs, 1u);

  // Again, and the page closes while its messages wait: whatever it still gets of them
  // comes whole and in order, the pong among them (it may overtake the messages still
  // waiting, or follow some), then the answer to its close, then nothing.
  texts = PostMany(&next, 2u << 20);
  ASSERT_TRUE(page.Send(0x9, "second ping"));
  ASSERT_TRUE(page.Send(0x8, std::string("\x03\xE8", 2)));
  read = 0;
  pongs = 0;
  for (;;) {
    const Frame frame = page.Next();
    ASSERT_TRUE(frame.opcode == 1 || frame.opcode == 0xA || frame.opcode == 0x8)
        << frame.opcode << " after message " << read;
    if (frame.opcode == 0x8) {
      ASSERT_EQ(frame.payload.size(), 2u);
      EXPECT_EQ((static_cast<uint8_t>(frame.payload[0]) << 8) | static_cast<uint8_t>(frame.payload[1]), 1000);
      break;
    }
    if (frame.opcode == 0xA) {
      EXPECT_EQ(frame.payload, "second ping");
      ++pongs;
      continue;
    }
    ASSERT_LT(read, texts.size());
    ASSERT_TRUE(Same(frame.payload, texts[read])) << "message " << read << ": " << frame.payload.substr(0, 80);
    ++read;
  }
  EXPECT_EQ(pongs, 1u);
  EXPECT_LT(read, texts.size()) << "the page closed before it could take them all";
  EXPECT_TRUE(page.EndsNow());
  // The page closes its end in turn, and has gone from the host.
  page.Close();
  size_t pages = 1;
  EXPECT_TRUE(test_support::WaitUntil([&] {
    OnServer([&] { pages = server_->Pages(); });
    return pages == 0;
  }));
}

}  // namespace
