// A page's connection carries its messages in batches, framed by the host, and the
// WebSocket stream's own frames (pongs, the answer to a close) beside them: read by a
// page written from the protocol on a plain socket, every frame must come whole, the
// messages in order, each pong with its ping's payload, and the close last. What the
// connection is handed ahead of the page's queue follows how fast the page reads, and
// what the stream owes a page that does not read counts against the page's bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/web/page_view.h"
#include "host/web/web_client.h"
#include "host/web/server_fixture.h"
#include "host/web/web_server.h"
#include "plugin/page/QLWebmessage.h"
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

  // Sends `bytes` of pings (125 bytes of payload each) without reading, in large writes;
  // false once the connection has failed.
  bool Pings(size_t bytes) {
    const std::string payload(125, 'p');
    std::string frames;
    while (frames.size() < (64u << 10)) {
      frames += static_cast<char>(0x89);
      frames += static_cast<char>(0x80 | payload.size());
      frames.append(4, '\0');  // a mask of zeros: the payload as it is
      frames += payload;
    }
    for (size_t sent = 0; sent < bytes; sent += frames.size()) {
      if (!web_test::SendAll(fd_, frames)) return false;
    }
    return true;
  }

  // From now on, each read from the socket takes at most `bytes` and is followed by a
  // pause of `ms`: a page that reads slowly.
  void ReadSlowly(size_t bytes, int ms) {
    read_size_ = bytes;
    pause_ms_ = ms;
  }
  // The bytes of the frames taken so far, their headers included.
  size_t taken() const { return taken_; }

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
      const ssize_t n = recv(fd_, buffer, std::min(sizeof(buffer), read_size_), 0);
      if (n <= 0) return frame;
      in_.append(buffer, static_cast<size_t>(n));
      if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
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
    taken_ += header + static_cast<size_t>(length);
    return true;
  }

  int fd_ = -1;
  std::string in_;
  size_t read_size_ = 65536;
  int pause_ms_ = 0;
  size_t taken_ = 0;
};

class PageStreamTest : public web_test::ServerFixture {
 protected:
  void SetUp() override { StartServer(ServerOptions()); }

  void StartServer(ServerOptions options) {
    ASSERT_NO_FATAL_FAILURE(Listen(options, kToken));
    RunLoop();
  }

  // Opens `page` and reads its snapshot, up to its ready.
  void OpenPage(SlowPage* page) {
    ASSERT_TRUE(page->Open(server_->port()));
    for (;;) {
      const Frame frame = page->Next();
      ASSERT_EQ(frame.opcode, 1);
      if (frame.payload == "{\"Host\":\"ready\"}") break;
    }
  }

  size_t Pages() {
    size_t pages = 0;
    OnServer([&] { pages = server_->Pages(); });
    return pages;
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
  // How many came before the close depends on how much the host had handed the connection
  // when it read the close: all of them, or some, are both right; nothing comes after it.
  std::printf("the page got %zu of %zu messages before the answer to its close\n", read, texts.size());
  EXPECT_TRUE(page.EndsNow());
  // The page closes its end in turn, and has gone from the host.
  page.Close();
  size_t pages = 1;
  EXPECT_TRUE(test_support::WaitUntil([&] {
    OnServer([&] { pages = server_->Pages(); });
    return pages == 0;
  }));
}

// A page that reads 2 MB/s while its students' pictures keep coming far faster: what the
// host has handed its connection when an answer is posted (all that comes before the
// answer) is what the page reads in a short while, not what the connection could hold.
TEST_F(PageStreamTest, AnAnswerWaitsBehindLittleOfThePicturesOfAPageThatReadsSlowly) {
  std::atomic<int> commands(0);
  server_->SetCommandRunner([&](const std::string&) { ++commands; });
  const uint32_t kFirst = 65536;
  const int kStudents = 20;
  for (uint32_t id = kFirst; id < kFirst + kStudents; ++id) {
    pp::MessageKey key;
    key.about = id;
    server_->Post(std::make_shared<const std::string>("{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"{}\"}"), key);
    server_->Post(std::make_shared<const std::string>("{\"NC\":\"4\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{}}"), key);
  }
  SlowPage page;
  OpenPage(&page);
  for (uint32_t id = kFirst; id < kFirst + kStudents; ++id) {
    ASSERT_TRUE(page.Send(1, "setThumbnail:" + std::to_string(id) + ":160:120:1000"));
  }
  ASSERT_TRUE(test_support::WaitUntil([&] { return commands.load() == kStudents; }));

  // Pictures of 38,400 bytes, far more than the page reads.
  const std::vector<unsigned char> pixels(160 * 120 * 2, 0x5A);
  std::vector<std::shared_ptr<const std::string>> pictures;
  for (int i = 0; i < kStudents; ++i) {
    pictures.push_back(std::make_shared<const std::string>(QLWebMessage::GetImageMessage(
        6, static_cast<int>(kFirst) + i, 160, 120, pixels.data(), static_cast<int>(pixels.size()))));
  }
  std::atomic<bool> stop(false);
  std::thread students([&] {
    for (int i = 0; !stop.load(); ++i) {
      pp::MessageKey key;
      key.about = kFirst + static_cast<uint32_t>(i % kStudents);
      key.replaceable = true;
      server_->Post(pictures[static_cast<size_t>(i % kStudents)], key);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  page.ReadSlowly(16u << 10, 8);
  size_t pictures_read = 0, most_ahead = 0;
  bool whole = true;
  auto read_until = [&](const std::string& answer) {
    for (;;) {
      const Frame frame = page.Next();
      if (frame.opcode == 2) ++pictures_read;
      if (frame.opcode == 1 && Same(frame.payload, answer)) return true;
      if (frame.opcode != 1 && frame.opcode != 2) return false;
    }
  };
  // Until the page has read a while, then an answer now and then.
  while (whole && page.taken() < (1u << 20)) {
    const Frame frame = page.Next();
    if (frame.opcode == 2) ++pictures_read;
    whole = frame.opcode == 1 || frame.opcode == 2;
  }
  for (int k = 0; k < 5 && whole; ++k) {
    // The answer: an entry of the class's log, as a command a page sent leaves one.
    const size_t before = page.taken();
    const std::string answer = Post(k, 200);
    whole = read_until(answer);
    most_ahead = std::max(most_ahead, page.taken() - before - (answer.size() + 12) - 2);
  }
  stop = true;
  students.join();
  ASSERT_TRUE(whole) << "a frame did not come whole, or the answer never came";
  EXPECT_GT(pictures_read, 10u) << "the page got no pictures";
  // The connection alone could hold twice its send buffer (the system doubles it).
  EXPECT_LT(most_ahead, ServerOptions().pageSendBuffer) << "what came before an answer";
}

class PongBoundTest : public PageStreamTest {
 protected:
  void SetUp() override {}
};

// A page that pings and never reads the pongs owes the host more and more: past the page's
// bound it is closed as a page that fell behind (what it owes then is all that waits), and
// dropped once it has not read its close in time.
TEST_F(PongBoundTest, APageThatPingsAndNeverReadsIsClosedWithinItsBound) {
  struct Case {
    const char* name;
    bool reads_late;  // reads what it was sent once it is closed; else never
  } cases[] = {{"reads once closed", true}, {"never reads", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.behindBytes = 256u << 10;
    options.closeTime = c.reads_late ? std::chrono::milliseconds(10 * test_support::kGenerousWaitMs)
                                     : std::chrono::milliseconds(300);
    TearDown();
    StartServer(options);
    // A page open all along, beside the one that pings.
    web_test::Page watcher;
    ASSERT_TRUE(watcher.Open(server_->port(), kToken, "http://127.0.0.1:" + std::to_string(server_->port())));
    SlowPage page;
    OpenPage(&page);
    // Far more than the bound, without reading: the host takes the pings (so that its
    // pongs wait), and closes the page, which leaves the class at once.
    ASSERT_TRUE(page.Pings(16 * options.behindBytes));
    EXPECT_TRUE(test_support::WaitUntil([&] { return Pages() == 1; })) << "the page was never closed";
    if (!c.reads_late) {
      // It pings on until the host lets go of it, which no amount of pings may put off.
      EXPECT_FALSE(page.Pings(64u << 20)) << "the page was never dropped";
      continue;
    }
    size_t pongs = 0;
    Frame frame;
    for (;;) {
      frame = page.Next();
      if (frame.opcode != 0xA) break;
      pongs += frame.payload.size() + 2;
    }
    ASSERT_EQ(frame.opcode, 0x8) << "after " << pongs << " bytes of pongs";
    ASSERT_GE(frame.payload.size(), 2u);
    EXPECT_EQ((static_cast<uint8_t>(frame.payload[0]) << 8) | static_cast<uint8_t>(frame.payload[1]), 4000);
    EXPECT_EQ(frame.payload.substr(2), "the page fell behind: reload it");
    // What was owed when it was closed, and what the connection held besides.
    EXPECT_LT(pongs, options.behindBytes + 2 * options.pageSendBuffer + (64u << 10));
    // It answers the close, as a browser does, and the host lets go of it.
    ASSERT_TRUE(page.Send(0x8, std::string("\x0F\xA0", 2)));
    EXPECT_TRUE(page.EndsNow());

    // The class goes on meanwhile; the page that comes back after its 4000 is told the class
    // as it is, the same as the page open all along.
    server_->Post(std::make_shared<const std::string>(
                      "{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"{\\\"ipAddress\\\":\\\"10.0.0.5:5405\\\"}\"}"),
                  pp::MessageKey());
    OnServer([&] { server_->RunCommand("lockClient:65536"); });
    web_test::Page again;
    ASSERT_TRUE(again.Open(server_->port(), kToken, "http://127.0.0.1:" + std::to_string(server_->port())));
    web_test::PageView seen, told;
    for (const auto& p : {std::make_pair(&watcher, &seen), std::make_pair(&again, &told)}) {
      ASSERT_TRUE(p.first->Send("echo:now"));
      ASSERT_TRUE(web_test::ReadInto(*p.first, p.second, [&] { return p.second->echo == "now"; }));
    }
    EXPECT_EQ(told.snapshots, 1);
    ASSERT_NE(told.Tile("10.0.0.5:5405"), nullptr);
    EXPECT_TRUE((*told.Tile("10.0.0.5:5405"))["Locked"].asBool());
    EXPECT_TRUE(seen.SameClass(told));
  }
}

}  // namespace
