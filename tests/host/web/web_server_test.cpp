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
#include "host/web/page_view.h"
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
    ASSERT_NO_FATAL_FAILURE(Listen(options, kToken));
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

// Events as the engine posts them for one student, connected at 10.0.0.5:5405.
void PostStudent(Server& server, uint32_t id) {
  server.Post(Text("{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"{\\\"ipAddress\\\":\\\"10.0.0." +
                   std::to_string(id - 65530) + ":5405\\\"}\"}"),
              About(id));
  server.Post(Text("{\"NC\":\"4\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"Name\":\"PC-" +
                   std::to_string(id - 65530) + "\"}}"),
              About(id));
}

std::string Help(uint32_t id, const std::string& message) {
  return "{\"NC\":\"80\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"Name\":\"\",\"Message\":\"" + message + "\"}}";
}

// Reads until the page has been told everything that changed before now.
bool Settle(web_test::Page& page, web_test::PageView* view, const std::string& n) {
  return page.Send("echo:" + n) && web_test::ReadInto(page, view, [&] { return view->echo == n; });
}

TEST_F(WebServerTest, CommandsFromAnyPageRunOnceAndEveryPageIsToldWhatTheyChanged) {
  Start();
  on_command_ = [this](const std::string& text) {
    // The engine answers at once, from the server's thread, as createChat does.
    if (text == "createChat:0:maths") server_->Post(Text("{\"NC\":\"20\",\"ID\":\"196608\"}"), About(196608));
  };
  web_test::Page first, second;
  ASSERT_TRUE(OpenPage(&first));
  ASSERT_TRUE(OpenPage(&second));
  web_test::PageView views[2];
  ASSERT_TRUE(second.Send("createChat:0:maths"));
  web_test::Page* pages[] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(web_test::ReadInto(*pages[i], &views[i], [&] { return views[i].chats.count(196608) == 1; }));
    ASSERT_EQ(views[i].log.size(), 1u);
    EXPECT_EQ(views[i].log.begin()->second["Did"].asString(), "createChat:0:maths");
    EXPECT_EQ(views[i].chats.at(196608)["Name"].asString(), "maths");
  }
  EXPECT_EQ(Commands(), std::vector<std::string>{"createChat:0:maths"});

  // Events from other threads, many at once: each page ends with the newest of them.
  PostStudent(*server_, 65536);
  std::thread poster([this] {
    for (int i = 0; i < 500; ++i) server_->Post(Text(Help(65536, std::to_string(i))), About(65536));
  });
  poster.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Settle(*pages[i], &views[i], "helps"));
    ASSERT_NE(views[i].TileOf(65536), nullptr);
    EXPECT_EQ((*views[i].TileOf(65536))["Help"]["Message"].asString(), "499");
  }
  // A text with a quote, a backslash and a line end arrives as it was sent.
  ASSERT_TRUE(first.Send("sendChat:196608:say \"hi\"\\\nnow"));
  // The sender's echo first: the other page's is taken after the line, then.
  ASSERT_TRUE(Settle(first, &views[0], "line"));
  ASSERT_TRUE(Settle(second, &views[1], "line"));
  ASSERT_EQ(views[1].lines[196608].size(), 1u);
  EXPECT_EQ(views[1].lines[196608].begin()->second["Text"].asString(), "say \"hi\"\\\nnow");
  EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 2; }));
  EXPECT_EQ(Commands().back(), "sendChat:196608:say \"hi\"\\\nnow");
  // A line longer than a chat packet carries: the pages are told what the students get, the
  // engine gets the command whole and cuts it itself.
  ASSERT_TRUE(first.Send("sendChat:196608:" + std::string(100000, 'x')));
  ASSERT_TRUE(Settle(first, &views[0], "long"));
  ASSERT_TRUE(Settle(second, &views[1], "long"));
  EXPECT_EQ(views[1].lines[196608].rbegin()->second["Text"].asString(), std::string(373, 'x'));
  EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 3; }));
  EXPECT_EQ(Commands().back().size(), 16u + 100000u);
  EXPECT_EQ(views[0].strange + views[1].strange, 0u);
}

// While events keep coming the server takes them in at its own pace; once they stop, one
// that comes alone still reaches every page, and so does one right behind it.
TEST_F(WebServerTest, EventsThatKeepComingAndOneThatComesAloneAfterThemReachEveryPage) {
  Start();
  web_test::Page first, second;
  ASSERT_TRUE(OpenPage(&first));
  ASSERT_TRUE(OpenPage(&second));
  PostStudent(*server_, 65536);
  constexpr int kEvents = 200;
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) {
      server_->Post(Text(Help(65536, std::to_string(i))), About(65536));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // as a class's events come
    }
  });
  web_test::PageView views[2];
  web_test::Page* pages[] = {&first, &second};
  auto said = [&](int i, int n) {
    const Json::Value* tile = views[i].TileOf(65536);
    return tile != nullptr && (*tile)["Help"]["Message"].asString() == std::to_string(n);
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(web_test::ReadInto(*pages[i], &views[i], [&] { return said(i, kEvents - 1); }));
  poster.join();
  // Long enough for the server to have stopped gathering; shorter changes nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_->Post(Text(Help(65536, std::to_string(kEvents))), About(65536));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(web_test::ReadInto(*pages[i], &views[i], [&] { return said(i, kEvents); }));
  server_->Post(Text(Help(65536, std::to_string(kEvents + 1))), About(65536));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(web_test::ReadInto(*pages[i], &views[i], [&] { return said(i, kEvents + 1); }));
  }
}

TEST_F(WebServerTest, APageThatOpensLateGetsTheClassAndNoPictureItDidNotAskFor) {
  Start();
  PostStudent(*server_, 65536);
  server_->Post(Text("{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AAAA\"}"),
                About(65536, true));
  PostStudent(*server_, 65537);
  pp::MessageKey end = About(65537);
  end.ends = true;
  server_->Post(Text("{\"NC\":\"3\",\"ID\":\"65537\",\"Data\":\"-102\"}"), end);
  OnServer([this] { server_->RunCommand("lockClient:65536"); });

  web_test::Page page;
  ASSERT_TRUE(page.Open(port_, kToken, Origin()));
  web_test::PageView view;
  std::vector<std::string> got;
  std::string message;
  while (!view.ready && page.Read(&message)) {
    got.push_back(message);
    view.Apply(message);
  }
  ASSERT_TRUE(view.ready);
  EXPECT_EQ(got.front(), "{\"Host\":\"snapshot\"}");
  EXPECT_EQ(view.strange, 0u) << "only the class, no picture before the page asks for one";
  const Json::Value* locked = view.Tile("10.0.0.6:5405");
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE((*locked)["Locked"].asBool());
  EXPECT_EQ((*locked)["Name"].asString(), "PC-6");
  const Json::Value* ended = view.Tile("10.0.0.7:5405");
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ((*ended)["State"].asString(), "ended");
  EXPECT_EQ((*ended)["End"]["Reason"].asInt(), -102);
}

// A page that reads nothing holds up no other page, no command and no student, and is never
// closed for it: what waits for it is one message per thing of the class, whatever comes.
// Once it reads again it is told the class as it is then.
TEST_F(WebServerTest, APageThatReadsNothingHoldsUpNoOtherAndIsToldTheClassAsItIsOnceItReads) {
  Start();
  on_command_ = [this](const std::string& text) {
    if (text.compare(0, 4, "ask:") == 0) server_->Post(Text(Help(65536, text.substr(4))), About(65536));
  };
  web_test::Page frozen, reader;
  ASSERT_TRUE(OpenPage(&frozen));
  ASSERT_TRUE(OpenPage(&reader));
  for (uint32_t id = 65536; id < 65536 + 20; ++id) PostStudent(*server_, id);
  // Students stream pictures and raise hands with long texts all along; the reader asks,
  // and is answered, on a thread of its own.
  const std::string picture(50000, 'A');
  const std::string text(4000, 'h');
  std::atomic<bool> stop{false};
  std::thread students([&] {
    while (!stop.load()) {
      for (uint32_t id = 65537; id < 65536 + 20; ++id) {
        server_->Post(Text("{\"NC\":\"6\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"" + picture + "\"}"),
                      About(id, true));
        server_->Post(Text(Help(id, text)), About(id));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  web_test::PageView seen;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(reader.Send("ask:" + std::to_string(i)));
    ASSERT_TRUE(web_test::ReadInto(reader, &seen, [&] {
      const Json::Value* tile = seen.TileOf(65536);
      return tile != nullptr && (*tile)["Help"]["Message"].asString() == std::to_string(i);
    })) << i;
  }
  // What waits for the frozen page stays one message per thing.
  size_t waiting = 0, pages = 0;
  OnServer([&] {
    pages = server_->Pages();
    waiting = server_->MostWaiting();
  });
  EXPECT_EQ(pages, 2u);
  EXPECT_LE(waiting, 20u + 5u);
  stop = true;
  students.join();
  ASSERT_TRUE(reader.Send("ask:last"));
  ASSERT_TRUE(Settle(reader, &seen, "reader"));
  web_test::PageView told;
  frozen.SetReadLimit(60000);
  ASSERT_TRUE(Settle(frozen, &told, "frozen"));
  EXPECT_TRUE(seen.SameClass(told));
}

// A session closed while a page's snapshot is still on its way never reaches that page.
TEST_F(WebServerTest, WhatACloseTakesAwayNeverReachesAPageWhoseSnapshotWaits) {
  Start();
  const std::string text(4000, 'h');
  constexpr uint32_t kStudents = 300;
  for (uint32_t id = 65536; id < 65536 + kStudents; ++id) {
    server_->Post(Text("{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"{\\\"ipAddress\\\":\\\"10.1." +
                       std::to_string((id - 65536) / 200) + "." + std::to_string((id - 65536) % 200 + 1) +
                       ":5405\\\"}\"}"),
                  About(id));
    server_->Post(Text(Help(id, text)), About(id));
  }
  web_test::Page teacher, late;
  ASSERT_TRUE(OpenPage(&teacher));
  // A page that reads little: what the system holds for it fills, and the rest waits.
  web_test::Page::Upgrade upgrade;
  upgrade.bearer = kToken;
  upgrade.origin = Origin();
  upgrade.receiveBuffer = 4096;
  ASSERT_TRUE(late.Open(port_, upgrade));
  const uint32_t last = 65536 + kStudents - 1;
  ASSERT_TRUE(teacher.Send("closeSession:" + std::to_string(last)));
  web_test::PageView told;
  late.SetReadLimit(60000);
  std::string message;
  bool named = false;
  while (!told.ready && late.Read(&message)) {
    told.Apply(message);
    named = named || message.find("\"Id\":" + std::to_string(last) + ",") != std::string::npos;
  }
  ASSERT_TRUE(told.ready);
  EXPECT_FALSE(named) << "the closed session reached the page";
  EXPECT_EQ(told.tiles.size(), kStudents - 1);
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
