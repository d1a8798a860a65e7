// The console's web server on loopback, with a stand-in for the engine: who gets in,
// what every page receives, pages that fall behind, and what broken clients get.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/web/page_hub.h"
#include "host/web/page_session.h"
#include "host/web/web_listener.h"
#include "host/web/web_server.h"
#include "host/web/web_client.h"
#include "host/web/server_fixture.h"
#include "support/wait_until.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;
using host::web::SharedText;
using test_support::WaitUntil;
using web_test::Exchange;
using web_test::Get;
using web_test::StatusOf;

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

SharedText Text(const std::string& text) { return std::make_shared<const std::string>(text); }

pp::MessageKey About(uint32_t id, bool replaceable = false, uint32_t also = 0) {
  pp::MessageKey key;
  key.about = id;
  key.alsoAbout = also;
  key.replaceable = replaceable;
  return key;
}

// A server on its own thread; commands are recorded, and a test posts events as the
// engine would, from its own thread.
class WebServerTest : public web_test::ServerFixture {
 protected:
  // `run`: the server's thread starts at once; otherwise the test steps the loop itself
  // until it calls Run().
  void Start(ServerOptions options = ServerOptions(), bool run = true) {
    options.address = "127.0.0.1";
    options.port = 0;
    options.token = kToken;
    server_.reset(new Server(io_, options));
    std::string error;
    ASSERT_TRUE(server_->Listen(&error)) << error;
    port_ = server_->port();
    server_->SetCommandRunner([this](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back(text);
      if (on_command_) on_command_(text);
    });
    if (run) Run();
  }

  void Run() { RunLoop(); }

  std::string HostValue() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Origin() const { return "http://" + HostValue(); }
  std::string Upgrade() const {
    return "GET /ws HTTP/1.1\r\nHost: " + HostValue() + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " + kToken +
           "\r\nOrigin: " + Origin() + "\r\n\r\n";
  }

  size_t Connections() {
    size_t connections = 0;
    OnServer([&] { connections = server_->Connections(); });
    return connections;
  }

  bool OpenPage(web_test::Page* page) {
    if (!page->Open(port_, kToken, Origin())) return false;
    // Every page starts with the snapshot.
    return page->ReadUntil("{\"Host\":\"ready\"}");
  }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
  }

  const std::string kToken = "00112233445566778899aabbccddeeff";
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> commands_;
  std::function<void(const std::string&)> on_command_;
};

TEST_F(WebServerTest, CommandsFromAnyPageRunOnceAndEveryPageGetsEveryEventAndDid) {
  Start();
  on_command_ = [this](const std::string& text) {
    // The engine answers at once, from the server's thread, as createChat does.
    if (text == "createChat:0:maths") server_->Post(Text("{\"NC\":\"20\",\"ID\":\"196608\"}"), About(196608));
  };
  web_test::Page first, second;
  ASSERT_TRUE(OpenPage(&first));
  ASSERT_TRUE(OpenPage(&second));
  ASSERT_TRUE(second.Send("createChat:0:maths"));
  for (web_test::Page* page : {&first, &second}) {
    std::string message;
    ASSERT_TRUE(page->Read(&message));
    EXPECT_EQ(message.find("{\"Host\":\"did\",\"Text\":\"createChat:0:maths\",\"At\":\""), 0u) << message;
    ASSERT_TRUE(page->Read(&message));
    EXPECT_EQ(message, "{\"NC\":\"20\",\"ID\":\"196608\"}");
  }
  EXPECT_EQ(Commands(), std::vector<std::string>{"createChat:0:maths"});

  // Events from other threads, many at once, reach both pages whole and in order.
  std::thread poster([this] {
    for (int i = 0; i < 500; ++i) {
      server_->Post(Text("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"" + std::to_string(i) + "\"}}"),
                    About(65536));
    }
  });
  poster.join();
  for (web_test::Page* page : {&first, &second}) {
    for (int i = 0; i < 500; ++i) {
      std::string message;
      ASSERT_TRUE(page->Read(&message)) << i;
      ASSERT_EQ(message, "{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"" + std::to_string(i) + "\"}}");
    }
  }
  // A text with a quote, a backslash and a line end arrives as it was sent.
  ASSERT_TRUE(first.Send("sendChat:196608:say \"hi\"\\\nnow"));
  std::string did;
  ASSERT_TRUE(second.ReadUntil("\"did\"", &did));
  EXPECT_NE(did.find("\"Text\":\"sendChat:196608:say \\\"hi\\\"\\\\\\nnow\""), std::string::npos) << did;
  EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 2; }));
  EXPECT_EQ(Commands().back(), "sendChat:196608:say \"hi\"\\\nnow");
  // A line longer than a chat packet carries: the pages are told what the students get, the
  // engine gets the command whole and cuts it itself.
  ASSERT_TRUE(first.Send("sendChat:196608:" + std::string(100000, 'x')));
  ASSERT_TRUE(second.ReadUntil("\"did\"", &did));
  EXPECT_NE(did.find("\"Text\":\"sendChat:196608:" + std::string(373, 'x') + "\""), std::string::npos) << did.size();
  EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 3; }));
  EXPECT_EQ(Commands().back().size(), 16u + 100000u);
}

// While events keep coming the server takes them in at its own pace; once they stop, one
// that comes alone still reaches every page, and so does one right behind it.
TEST_F(WebServerTest, EventsThatKeepComingAndOneThatComesAloneAfterThemReachEveryPage) {
  Start();
  web_test::Page first, second;
  ASSERT_TRUE(OpenPage(&first));
  ASSERT_TRUE(OpenPage(&second));
  const auto event = [](int i) {
    return "{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"" + std::to_string(i) + "\"}}";
  };
  constexpr int kEvents = 200;
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) {
      server_->Post(Text(event(i)), About(65536));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // as a class's events come
    }
  });
  for (web_test::Page* page : {&first, &second}) {
    for (int i = 0; i < kEvents; ++i) {
      std::string message;
      ASSERT_TRUE(page->Read(&message)) << i;
      ASSERT_EQ(message, event(i));
    }
  }
  poster.join();
  // Long enough for the server to have stopped gathering; shorter changes nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_->Post(Text(event(kEvents)), About(65536));
  server_->Post(Text(event(kEvents + 1)), About(65536));
  for (web_test::Page* page : {&first, &second}) {
    for (int i = kEvents; i < kEvents + 2; ++i) {
      std::string message;
      ASSERT_TRUE(page->Read(&message)) << i;
      EXPECT_EQ(message, event(i));
    }
  }
}

TEST_F(WebServerTest, APageThatOpensLateGetsTheClassAndNoPictureItDidNotAskFor) {
  Start();
  server_->Post(Text("{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"{}\"}"), About(65536));
  server_->Post(Text("{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Name\":\"PC-01\"}}"), About(65536));
  server_->Post(Text("{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"old\"}"),
                About(65536, true));
  server_->Post(Text("{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"new\"}"),
                About(65536, true));
  server_->Post(Text("{\"NC\":\"1\",\"ID\":\"65537\",\"Data\":\"{}\"}"), About(65537));
  pp::MessageKey end = About(65537);
  end.ends = true;
  server_->Post(Text("{\"NC\":\"3\",\"ID\":\"65537\",\"Data\":\"-102\"}"), end);
  OnServer([this] { server_->RunCommand("lockClient:65536"); });

  web_test::Page page;
  ASSERT_TRUE(page.Open(port_, kToken, Origin()));
  std::vector<std::string> got;
  std::string message;
  while (page.Read(&message)) {
    got.push_back(message);
    if (message == "{\"Host\":\"ready\"}") break;
  }
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "{\"Host\":\"snapshot\"}");
  EXPECT_EQ(got[1], "{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"{}\"}") << "no names set yet";
  // What makes the session's state, then ready; pictures only once the page asks for them.
  std::vector<std::string> rest(got.begin() + 1, got.end());
  std::string joined;
  for (const std::string& m : rest) joined += m + "\n";
  EXPECT_NE(joined.find("{\"NC\":\"1\",\"ID\":\"65536\""), std::string::npos) << joined;
  EXPECT_NE(joined.find("PC-01"), std::string::npos) << joined;
  EXPECT_NE(joined.find("lockClient:65536"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("65537"), std::string::npos) << "an ended session is gone\n" << joined;
  EXPECT_EQ(joined.find("\"old\""), std::string::npos) << joined;
  EXPECT_EQ(joined.find("\"new\""), std::string::npos) << joined;
  EXPECT_EQ(got.back(), "{\"Host\":\"ready\"}");
}

TEST_F(WebServerTest, APageThatReadsNothingHoldsUpNoOtherAndIsClosedBeyondItsBound) {
  ServerOptions options;
  options.behindBytes = 256 * 1024;
  Start(options);
  on_command_ = [this](const std::string& text) {
    if (text == "ask") server_->Post(Text("{\"NC\":\"24\",\"ID\":\"65536\",\"Data\":\"1\"}"), About(65536));
  };
  web_test::Page frozen, reader;
  ASSERT_TRUE(OpenPage(&frozen));
  ASSERT_TRUE(OpenPage(&reader));

  // Students stream thumbnails all along; the reader reads everything and asks now and
  // then, on a thread of its own.
  const std::string picture(50000, 'A');
  std::atomic<bool> stop{false};
  std::thread students([&] {
    while (!stop.load()) {
      for (uint32_t id = 65536; id < 65536 + 20; ++id) {
        server_->Post(Text("{\"NC\":\"6\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"" + picture + "\"}"),
                      About(id, true));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::atomic<int> answered{0};
  std::atomic<int> helps{0};
  std::atomic<bool> reader_failed{false};
  std::thread reading([&] {
    while (!stop.load()) {
      if (!reader.Send("ask")) break;
      std::string message;
      for (;;) {
        if (!reader.Read(&message)) {
          reader_failed = true;
          return;
        }
        if (message.find("\"NC\":\"80\"") != std::string::npos) ++helps;
        if (message.find("\"NC\":\"24\"") != std::string::npos) break;
      }
      ++answered;
    }
  });
  // Thumbnails alone never close a page: one waits per session.
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= 20 || reader_failed.load(); }));
  size_t pages = 0;
  OnServer([&] { pages = server_->Pages(); });
  EXPECT_EQ(pages, 2u) << "a page behind on thumbnails only stays";

  // By now the frozen page's connection is full, and what it is sent waits in its queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Answers past the bound close the frozen page with its code; the reader stays.
  // (The page that reads takes them as they come: each batch once it has the last.)
  for (int i = 0; i < 4000; ++i) {
    server_->Post(Text("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"" + std::string(100, 'h') + "\"}}"),
                  About(65536));
    if (i % 100 == 99) WaitUntil([&] { return helps.load() > i || reader_failed.load(); });
  }
  EXPECT_TRUE(WaitUntil([&] {
    OnServer([&] { pages = server_->Pages(); });
    return pages == 1;
  }));
  const int before = answered.load();
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= before + 5 || reader_failed.load(); }));
  stop = true;
  students.join();
  reading.join();
  EXPECT_FALSE(reader_failed.load());
  // When it reads again, what it was sent before the close comes, then the close.
  std::string message;
  while (frozen.Read(&message)) {
  }
  EXPECT_EQ(frozen.close_code(), 4000);
  EXPECT_EQ(frozen.close_reason(), "the page fell behind: reload it");
}

TEST_F(WebServerTest, WhatACloseWithdrawsNeverReachesAPageThatWasBehind) {
  Start();
  web_test::Page page;
  ASSERT_TRUE(OpenPage(&page));
  // Posted and withdrawn in one go, before the server's thread hands them on.
  OnServer([this] {
    server_->Post(Text("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{}}"), About(65536, false, 196608));
    server_->Post(Text("{\"NC\":\"6\",\"ID\":\"65537\",\"Data\":\"x\"}"), About(65537, true));
    server_->Withdraw(196608);
    server_->Withdraw(65537);
    server_->Post(Text("{\"NC\":\"81\",\"ID\":\"65538\"}"), About(65538));
  });
  std::string message;
  ASSERT_TRUE(page.Read(&message));
  EXPECT_EQ(message, "{\"NC\":\"81\",\"ID\":\"65538\"}");
}

TEST_F(WebServerTest, BrokenMessagesCloseOnlyTheirOwnPageWithTheirCode) {
  ServerOptions options;
  options.messageLimit = 64 * 1024;
  Start(options);
  struct Case {
    const char* what;
    uint8_t opcode;
    std::string payload;
    uint64_t announced;
    int code;
  } cases[] = {
      // Refused from its header alone: the rest is never sent.
      {"a message over the limit", 1, "lockClient", 64 * 1024 + 1, 1009},
      {"a message announcing 2^62 bytes", 1, "", uint64_t{1} << 62, 1009},
      {"a binary message", 2, "lockClient:65536", 16, 1003},
      {"text that is not UTF-8", 1, "sendChat:1:\xC3\x28 \xFF", 16, 1007},
  };
  web_test::Page bystander;
  ASSERT_TRUE(OpenPage(&bystander));
  for (const Case& c : cases) {
    int fd = web_test::OpenRawWebSocket(port_, kToken, Origin());
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_TRUE(web_test::SendRawFrame(fd, c.opcode, c.payload, c.announced)) << c.what;
    EXPECT_EQ(web_test::ReadRawCloseCode(fd), c.code) << c.what;
    close(fd);
  }
  EXPECT_TRUE(Commands().empty());
  // The other page still works, and the limit itself is taken.
  ASSERT_TRUE(bystander.Send(std::string(64 * 1024, 'y')));
  EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 1; }));
  size_t pages = 0;
  EXPECT_TRUE(WaitUntil([&] {
    OnServer([&] { pages = server_->Pages(); });
    return pages == 1;
  }));
}

TEST_F(WebServerTest, BrokenAndSlowRequestsGetTheirStatusAndGiveBackWhatTheyTook) {
  ServerOptions options;
  options.requestTime = std::chrono::milliseconds(600);
  options.maxConnections = 64;
  Start(options);
  const size_t before = OpenDescriptors();
  // A header line of 80 KB.
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/", HostValue(), "X-Long: " + std::string(80 * 1024, 'a') + "\r\n"))), 431);
  // Not HTTP at all.
  EXPECT_EQ(StatusOf(Exchange(port_, "\x16\x03\x01 hello\r\n\r\n")), 400);

  // A request whose header comes a byte at a time, slower than the limit.
  {
    int fd = web_test::ConnectTo(port_);
    ASSERT_GE(fd, 0);
    const std::string request = Get("/", HostValue());
    std::string answer;
    for (size_t i = 0; i < request.size() && answer.empty(); ++i) {
      if (!web_test::SendAll(fd, request.substr(i, 1))) break;
      answer = web_test::ReadFor(fd, 100);
    }
    answer += web_test::ReadFor(fd, test_support::kGenerousWaitMs);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    close(fd);
  }

  // Hundreds of connections that stop halfway: the oldest make room, and a page still
  // gets in while they hang.
  std::vector<int> halfway;
  for (int i = 0; i < 300; ++i) {
    int fd = web_test::ConnectTo(port_);
    if (fd < 0) break;
    web_test::SendAll(fd, "GET / HTTP/1.1\r\nHost: ");
    halfway.push_back(fd);
  }
  size_t connections = 0;
  {
    web_test::Page page;
    EXPECT_TRUE(OpenPage(&page));
    OnServer([&] { connections = server_->Connections(); });
    EXPECT_LE(connections, 64u);
    for (int fd : halfway) close(fd);
    // The page keeps its own connection.
    EXPECT_TRUE(WaitUntil([&] {
      OnServer([&] { connections = server_->Connections(); });
      return connections == 1;
    }));
  }
  // Everything they took comes back once they are gone.
  EXPECT_TRUE(WaitUntil([&] {
    OnServer([&] { connections = server_->Connections(); });
    return connections == 0;
  }));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= before; })) << OpenDescriptors() << " " << before;
}

TEST_F(WebServerTest, ClosingTakesNoMoreConnectionsAndClosesEveryPageAsGoingAway) {
  Start();
  web_test::Page page;
  ASSERT_TRUE(OpenPage(&page));
  OnServer([this] { server_->Close(); });
  std::string message;
  while (page.Read(&message)) {
  }
  EXPECT_EQ(page.close_code(), 1001);
  EXPECT_EQ(web_test::Exchange(port_, Get("/", HostValue())), "");
  // Posts after the close are dropped, from any thread.
  server_->Post(Text("{\"NC\":\"81\",\"ID\":\"65536\"}"), About(65536));
}

TEST_F(WebServerTest, ARequestThatComesAsItsTimeRunsOutIsAnsweredAndItsConnectionKept) {
  ServerOptions options;
  options.requestTime = std::chrono::milliseconds(300);
  Start(options);
  const std::string kept = "GET / HTTP/1.1\r\nHost: " + HostValue() + "\r\n\r\n";
  const std::string last = Get("/", HostValue());
  int answers = 0;
  // A machine too slow to see the request before its time ran out drops the connection
  // unanswered, as it should: then it is tried again.
  for (int attempt = 0; attempt < 5 && answers == 0; ++attempt) {
    int fd = web_test::ConnectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return Connections() == 1; }));
    // Both requests come while the server's thread is busy past the first one's time:
    // the reading and the timer are then done together, the reading first.
    OnServer([&] {
      web_test::SendAll(fd, kept + last);
      std::this_thread::sleep_for(options.requestTime * 2);
    });
    const std::string got = web_test::ReadFor(fd, test_support::kGenerousWaitMs);
    close(fd);
    answers = 0;
    for (size_t at = got.find("HTTP/1.1 200 OK"); at != std::string::npos; at = got.find("HTTP/1.1 200 OK", at + 1)) {
      ++answers;
    }
    ASSERT_TRUE(WaitUntil([&] { return Connections() == 0; }));
  }
  EXPECT_EQ(answers, 2) << "the timer of a request already read ended the connection";
}

TEST_F(WebServerTest, APageWhoseHandshakeEndsAfterTheCloseIsClosedAsGoingAway) {
  Start(ServerOptions(), false);
  int fd = web_test::ConnectTo(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(web_test::SendAll(fd, Upgrade()));
  // The loop runs here a step at a time until the server has written its 101: the
  // handshake's end is still to come.
  auto answered = [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  };
  for (int step = 0; step < 100000 && !answered(); ++step) io_.run_one_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(answered());
  ASSERT_EQ(web_test::ReadFor(fd, test_support::kGenerousWaitMs, "\r\n\r\n").compare(0, 12, "HTTP/1.1 101"), 0);
  server_->Close();
  Run();
  EXPECT_EQ(web_test::ReadRawCloseCode(fd), 1001);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] {
    size_t pages = 1;
    OnServer([&] { pages = server_->Pages(); });
    return pages == 0 && Connections() == 0;
  }));
}

// A page that goes without being closed (its last handler dropped with the loop's
// end) leaves the hub with it: nothing is sent to it afterwards.
TEST(PageHubTest, APageThatGoesWithoutClosingLeavesTheHub) {
  boost::asio::io_context io;
  auto hub = std::make_shared<host::web::PageHub>(io);
  auto listener = std::make_shared<host::web::Listener>(io, ServerOptions(), hub);
  int runs = 0;
  hub->SetCommandRunner([&runs](const std::string&) { ++runs; });
  {
    auto page = std::make_shared<host::web::PageSession>(listener, hub, boost::beast::tcp_stream(io));
    hub->AddPage(page);
    EXPECT_EQ(hub->Pages(), 1u);
  }
  EXPECT_EQ(hub->Pages(), 0u);
  hub->Command("lockClient:65536");
  EXPECT_EQ(runs, 1);
}

}  // namespace
