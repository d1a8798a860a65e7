// The host program carries out the class's standing orders itself: simulated students on
// loopback that connect with no page open, or with two, each receive the web lists once,
// those connected before receive nothing more, and a page that loads sends the class nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/classroom.h"
#include "host/web/host_program.h"
#include "host/web/page_view.h"
#include "host/web/web_client.h"
#include "support/loopback_listener.h"
#include "support/wait_until.h"

namespace {

using test_support::WaitUntil;

using web_test::HostProgram;

// Opens a page on the host and reads its snapshot; the ids of the students it shows connected.
bool OpenPage(const HostProgram& host, web_test::Page* page, std::set<uint32_t>* connected = nullptr) {
  if (!page->Open(host.port(), host.token(), host.origin())) return false;
  web_test::PageView view;
  if (!web_test::ReadInto(*page, &view, [&] { return view.ready; })) return false;
  for (const auto& tile : view.tiles) {
    if (connected != nullptr && tile.second["State"].asString() == "connected") {
      connected->insert(static_cast<uint32_t>(tile.second["Id"].asUInt()));
    }
  }
  return true;
}

// A door on loopback in front of a student: it takes the console's connection at once, but
// lets it through to the student only once opened, so that the student connects when the
// test says.
class HeldDoor {
 public:
  explicit HeldDoor(uint16_t student) : student_(student) {
    int port = 0;
    listen_ = ListenOnLoopback(0, &port);
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HeldDoor() {
    stop_ = true;
    thread_.join();
    for (int fd : {listen_, console_, student_fd_}) {
      if (fd >= 0) close(fd);
    }
  }

  uint16_t port() const { return port_; }
  bool knocked() const { return knocked_; }
  void Open() { open_ = true; }

 private:
  void Serve() {
    while (!stop_ && console_ < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) console_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    knocked_ = console_ >= 0;
    while (!stop_ && !open_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop_ || console_ < 0) return;
    student_fd_ = web_test::ConnectTo(student_);
    if (student_fd_ < 0) return;
    // Bytes both ways until either side ends.
    while (!stop_) {
      pollfd p[2] = {{console_, POLLIN, 0}, {student_fd_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t n = recv(p[i].fd, buffer, sizeof(buffer), 0);
        if (n <= 0 || !web_test::SendAll(p[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
      }
    }
  }

  const uint16_t student_;
  uint16_t port_ = 0;
  int listen_ = -1, console_ = -1, student_fd_ = -1;
  std::atomic<bool> stop_{false}, open_{false}, knocked_{false};
  std::thread thread_;
};

// What each simulated student received, counted by kind.
class Received {
 public:
  void Take(const demo::Received& r) {
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[{r.student, r.what}];
    if (r.what == "message") messages_[r.student].push_back(r.text);
  }
  int Count(int student, const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[{student, what}];
  }
  bool Lists(int student, int each) { return Count(student, "webfilter") == each && Count(student, "approved-list") == each; }
  bool GotMessage(int student, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& m : messages_[student]) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::map<std::pair<int, std::string>, int> Counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
  }

 private:
  std::mutex lock_;
  std::map<std::pair<int, std::string>, int> counts_;
  std::map<int, std::vector<std::string>> messages_;
};

TEST(HostProgramStandingOrders, EveryStudentThatConnectsGetsEachWebListOnceWithOrWithoutPages) {
  Received received;
  std::string error;
  std::unique_ptr<demo::Classroom> students = demo::Classroom::Start(3, demo::Options(), &error);
  ASSERT_TRUE(students) << error;
  students->SetObserver([&received](const demo::Received& r) { received.Take(r); });
  const std::vector<uint16_t>& ports = students->Ports();
  HostProgram host;
  ASSERT_TRUE(host.ready());

  // A page connects the first student and sets both lists: the engine sends them to it.
  web_test::Page first;
  ASSERT_TRUE(OpenPage(host, &first));
  ASSERT_TRUE(first.Send("connectClient:127.0.0.1:" + std::to_string(ports[0])));
  web_test::PageView view;
  ASSERT_TRUE(web_test::ReadInto(first, &view, [&] { return view.Count("connected") == 1; }));
  ASSERT_TRUE(first.Send("setWebFilter:games.example"));
  ASSERT_TRUE(first.Send("setApprovedWebList:lesson.example"));
  ASSERT_TRUE(WaitUntil([&] { return received.Lists(0, 1); }));

  // The second student connects while no page is open.
  HeldDoor door(ports[1]);
  ASSERT_TRUE(first.Send("connectClient:127.0.0.1:" + std::to_string(door.port())));
  ASSERT_TRUE(WaitUntil([&] { return door.knocked(); }));
  // A binary message closes the page: the host has let it go before it says so.
  ASSERT_TRUE(first.SendBinary("x"));
  std::string message;
  while (first.Read(&message)) {
  }
  ASSERT_EQ(first.close_code(), 1003);
  door.Open();
  EXPECT_TRUE(WaitUntil([&] { return received.Lists(1, 1); })) << received.Count(1, "webfilter");

  // The third connects while two pages are open.
  web_test::Page second, third;
  ASSERT_TRUE(OpenPage(host, &second));
  ASSERT_TRUE(OpenPage(host, &third));
  ASSERT_TRUE(second.Send("connectClient:127.0.0.1:" + std::to_string(ports[2])));
  EXPECT_TRUE(WaitUntil([&] { return received.Lists(2, 1); })) << received.Count(2, "webfilter");

  // A page that loads, and loads again, sends the class nothing. What was sent before has
  // arrived once each student has a message sent after it; after a while for anything a
  // page load would send, each student is sent another, and nothing else came before it.
  std::set<uint32_t> connected;
  web_test::Page counting;
  ASSERT_TRUE(OpenPage(host, &counting, &connected));
  ASSERT_EQ(connected.size(), 3u);
  auto everyone = [&](web_test::Page& page, const std::string& text) {
    for (uint32_t id : connected) {
      if (!page.Send("sendMessage:" + std::to_string(id) + ":" + text)) return false;
    }
    return WaitUntil([&] {
      return received.GotMessage(0, text) && received.GotMessage(1, text) && received.GotMessage(2, text);
    });
  };
  ASSERT_TRUE(everyone(counting, "first"));
  auto before = received.Counts();
  {
    web_test::Page loading;
    ASSERT_TRUE(OpenPage(host, &loading));
  }
  web_test::Page reloaded;
  ASSERT_TRUE(OpenPage(host, &reloaded));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(everyone(reloaded, "last"));
  auto after = received.Counts();
  for (int student = 0; student < 3; ++student) {
    before.erase({student, "message"});
    after.erase({student, "message"});
  }
  EXPECT_EQ(after, before);

  // The students connected before got nothing when the others connected: a list set again
  // now is sent after anything the engine sent of the lists before, so once every student
  // has it, each has had the filter once and the approved list twice.
  ASSERT_TRUE(reloaded.Send("setApprovedWebList:lesson.example"));
  EXPECT_TRUE(WaitUntil([&] {
    return received.Count(0, "approved-list") >= 2 && received.Count(1, "approved-list") >= 2 &&
           received.Count(2, "approved-list") >= 2;
  }));
  for (int student = 0; student < 3; ++student) {
    EXPECT_EQ(received.Count(student, "webfilter"), 1) << "student " << student;
    EXPECT_EQ(received.Count(student, "approved-list"), 2) << "student " << student;
  }
}

}  // namespace
