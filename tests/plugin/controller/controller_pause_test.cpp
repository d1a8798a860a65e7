// The engine's own pause: while the page has fallen behind, the engine leaves what the
// students and the gateways send unread. No session ends for it, on either road: the
// handshake limit and the gateway's keep-alive count only the time the engine was reading,
// and once the page reads again what was sent meanwhile arrives. Where the engine was
// reading, the same limits still end the sessions.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "plugin/controller/GatewayTimerThread.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "support/fake_gateway.h"
#include "support/loopback_listener.h"

namespace controller_test {
namespace {

using fake_gateway::FakeGateway;
using fake_gateway::Message;
using fake_gateway::Reply;
using student_peer::Bytes;
using student_peer::StudentPeer;
using test_support::WaitUntil;

// The handshake limit of the sessions that are to meet it (the others keep the engine's
// own): long enough for a handshake whose packets wait only for the engine to read them,
// however slow the machine.
constexpr int kHandshakeLimitMs = 1000;
constexpr int kKeepAliveMs = 200;

// A gateway that opens rooms, connects students and acknowledges keep-alives while it is
// told to.
class GatewayScript {
 public:
  std::string Answer(const Message& m) {
    if (m.Has("CMD=OPEN")) return Reply("CMD=OPEN_REPLY\n");
    if (m.Has("CMD=CTL_CONNECT")) {
      return Reply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=5\nCLIENT_NAME=pc5\n") + Reply("CMD=OPEN_REPLY\n");
    }
    if (!m.Has("ACK=1")) return std::string();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (keepAlives_.size() <= static_cast<size_t>(m.connection)) keepAlives_.resize(m.connection + 1);
      ++keepAlives_[m.connection];
    }
    return acknowledging_ ? Reply("CMD=ACK\n") : std::string();
  }
  // Keep-alives received on a connection of the gateway.
  int KeepAlives(int connection) {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(connection) < keepAlives_.size() ? keepAlives_[connection] : 0;
  }
  void StopAcknowledging() { acknowledging_ = false; }

 private:
  std::atomic<bool> acknowledging_{true};
  std::mutex mutex_;
  std::vector<int> keepAlives_;
};

// A student agent that takes the console's announcement, sends its first accept and then
// says nothing more: its handshake never ends.
class StudentThatStopsHalfway {
 public:
  StudentThatStopsHalfway() { listen_ = ListenOnLoopback(0, &port_); }
  ~StudentThatStopsHalfway() {
    if (connection_ >= 0) close(connection_);
    if (listen_ >= 0) close(listen_);
  }
  StudentThatStopsHalfway(const StudentThatStopsHalfway&) = delete;
  StudentThatStopsHalfway& operator=(const StudentThatStopsHalfway&) = delete;

  int port() const { return port_; }

  // Accepts the console, reads its announcement and answers with the first accept.
  bool AnswerTheAnnouncement() {
    pollfd entry{listen_, POLLIN, 0};
    if (poll(&entry, 1, kWaitMs) != 1) return false;
    connection_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    size_t got = 0;
    char announcement[22];
    while (got < sizeof(announcement)) {
      pollfd readable{connection_, POLLIN, 0};
      if (poll(&readable, 1, kWaitMs) != 1) return false;
      const ssize_t n = recv(connection_, announcement + got, sizeof(announcement) - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    const Bytes frame = student_peer::Frame(student_peer::AcceptPacket());
    return send(connection_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  int connection_ = -1;
};

class ControllerPauseTest : public ControllerTest {
 protected:
  // The sessions connected from now on have kHandshakeLimitMs to finish their handshake.
  static void ShortHandshakes() { NC_QdrSession::SetSessionLimitsForTesting(kHandshakeLimitMs, 0); }

  void TearDown() override {
    NC_QdrSession::SetSessionLimitsForTesting(0, 0);
    ControllerTest::TearDown();
  }

  // The engine started, with keep-alives every kKeepAliveMs.
  void StartWithShortKeepAlives() {
    Start();
    controller().gatewayTimerThread()->SetPeriodForTesting(kKeepAliveMs);
  }

  std::string GatewaySpec(const FakeGateway& gateway, const std::string& more = "") {
    return "{\"Gateway\":\"127.0.0.1\",\"Port\":" + std::to_string(gateway.port()) + ",\"Password\":\"pw\"" + more +
           "}";
  }

  // The id of the session the page's `command` starts (its NC 1), else 0.
  int Started(const std::string& command) {
    const size_t from = browser_.posts().size();
    Send(command);
    Event created;
    return browser_.WaitForNc(1, &created, from) ? created.id : 0;
  }

  // A room published on the gateway and opened (NC 4): its id, else 0.
  int OpenRoom(const FakeGateway& gateway) {
    const size_t from = browser_.posts().size();
    const int room = Started("publishRoom:" + GatewaySpec(gateway, ",\"Room\":\"r1\""));
    if (room == 0) return 0;
    return browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == room; }, nullptr, from) ? room : 0;
  }

  // The events that end a session, posted for `id` from post `from` on.
  std::vector<std::string> Ends(int id, size_t from = 0) {
    std::vector<std::string> ends;
    const std::vector<std::string> posts = browser_.posts();
    for (size_t i = from; i < posts.size(); ++i) {
      const Event event = ParseEvent(posts[i]);
      const bool end = event.nc == 3 || event.nc == 5 || event.nc == 9 || event.nc == 30 || event.nc == 100;
      if (event.id == id && end) ends.push_back(event.text);
    }
    return ends;
  }

  bool Posted(int nc, int id, size_t from = 0) {
    return browser_.WaitForEvent([&](const Event& e) { return e.nc == nc && e.id == id; }, nullptr, from, 0);
  }

  // The NC 80 messages of `id` from post `from` on, in order.
  std::vector<std::string> HelpRequests(int id, size_t from) {
    std::vector<std::string> messages;
    const std::vector<std::string> posts = browser_.posts();
    for (size_t i = from; i < posts.size(); ++i) {
      const Event event = ParseEvent(posts[i]);
      if (event.nc == 80 && event.id == id) messages.push_back(event.value["Data"]["Message"].asString());
    }
    return messages;
  }
};

// The page falls behind for twice the handshake limit and several keep-alive periods. A connected
// student keeps writing, a gateway's room keeps acknowledging its keep-alives (the first
// acknowledgement is still taken by the read under way, the later ones wait), and a
// student connects directly and another through the gateway meanwhile (nothing of their
// handshakes is read). Nothing ends; once the page reads again both students are connected
// and every help request is posted, in order.
TEST_F(ControllerPauseTest, NoSessionEndsWhileTheEngineLeavesItsPeersUnread) {
  StartWithShortKeepAlives();
  GatewayScript script;
  FakeGateway gateway([&script](const Message& m) { return script.Answer(m); });
  StudentPeer early;
  const int direct = Connect(early);
  const int room = OpenRoom(gateway);
  ASSERT_NE(room, 0);
  ASSERT_TRUE(WaitUntil([&] { return script.KeepAlives(0) >= 2; }));

  browser_.SetBehind(true);
  const size_t pauseBegan = browser_.posts().size();
  const size_t packetsBefore = early.packets().size();
  const int kHelpRequests = 300;
  std::vector<std::string> sent;
  for (int i = 0; i < kHelpRequests; ++i) {
    sent.push_back("help " + std::to_string(i));
    ASSERT_TRUE(early.Send(student_peer::HelpRequestPacket(sent.back())));
  }
  ShortHandshakes();
  StudentPeer late;
  const int lateDirect = Started("connectClient:127.0.0.1:" + std::to_string(late.port()));
  const int viaGateway = Started("connectClient:{\"ipAddress\":\"127.0.0.9\",\"Gateway\":\"127.0.0.1\",\"Port\":" +
                                 std::to_string(gateway.port()) + ",\"Password\":\"pw\"}");
  ASSERT_NE(lateDirect, 0);
  ASSERT_NE(viaGateway, 0);
  const auto handshakesBegan = std::chrono::steady_clock::now();
  ASSERT_TRUE(late.WaitForAnnouncement());
  ASSERT_TRUE(gateway.WaitForLine("CMD=CTL_CONNECT"));

  // Twice the handshake limit and several keep-alive periods go by.
  const int keepAlivesBefore = script.KeepAlives(0);
  std::this_thread::sleep_until(handshakesBegan + std::chrono::milliseconds(2 * kHandshakeLimitMs));
  EXPECT_TRUE(WaitUntil([&] { return script.KeepAlives(0) >= keepAlivesBefore + 6 || !Ends(room).empty(); }));
  // The direct student's keep-alives went on too.
  EXPECT_GE(early.WaitForPacketFrom(packetsBefore, [](const Bytes& p) { return p == Bytes("\x7F\x80", 2); }), 0);
  for (int id : {direct, room, lateDirect, viaGateway}) {
    EXPECT_EQ(Ends(id), std::vector<std::string>()) << id;
  }
  // The handshakes did wait for the page.
  EXPECT_FALSE(Posted(4, lateDirect, pauseBegan));
  EXPECT_FALSE(Posted(4, viaGateway, pauseBegan));

  const size_t pauseEnded = browser_.posts().size();
  browser_.SetBehind(false);
  EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == lateDirect; }, nullptr,
                                    pauseEnded));
  EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == viaGateway; }, nullptr,
                                    pauseEnded));
  EXPECT_TRUE(WaitUntil([&] { return HelpRequests(direct, pauseBegan).size() >= sent.size(); }));
  EXPECT_EQ(HelpRequests(direct, pauseBegan), sent);
  // The room's keep-alives go on, acknowledged.
  const int keepAlivesAfter = script.KeepAlives(0);
  EXPECT_TRUE(WaitUntil([&] { return script.KeepAlives(0) >= keepAlivesAfter + 3; }));
  for (int id : {direct, room, lateDirect, viaGateway}) {
    EXPECT_EQ(Ends(id), std::vector<std::string>()) << id;
    EXPECT_TRUE(controller().m_sessionManager->FindSession(id)) << id;
  }
}

// Where the engine was reading, the limits end the sessions as before: a student that
// never finishes its handshake (NC 100, -105) and a room whose gateway stops acknowledging
// its keep-alives (NC 100, -1), whether the page kept up all along or fell behind for a
// while (the limits then strike once the page reads again).
TEST_F(ControllerPauseTest, WhereTheEngineReadsTheLimitsStillEndSessions) {
  StartWithShortKeepAlives();
  const struct {
    const char* name;
    bool pause;
  } rows[] = {{"the page keeps up", false}, {"after the page fell behind", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GatewayScript script;
    FakeGateway gateway([&script](const Message& m) { return script.Answer(m); });
    const int room = OpenRoom(gateway);
    ASSERT_NE(room, 0);
    ASSERT_TRUE(WaitUntil([&] { return script.KeepAlives(0) >= 2; }));
    browser_.SetBehind(row.pause);
    ShortHandshakes();
    StudentThatStopsHalfway student;
    const int halfway = Started("connectClient:127.0.0.1:" + std::to_string(student.port()));
    ASSERT_NE(halfway, 0);
    ASSERT_TRUE(student.AnswerTheAnnouncement());
    size_t readingAgain = 0;
    if (row.pause) {
      // An acknowledgement came after the pause began: the room's reads wait for the page.
      const int keepAlives = script.KeepAlives(0);
      ASSERT_TRUE(WaitUntil([&] { return script.KeepAlives(0) >= keepAlives + 2; }));
      script.StopAcknowledging();
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHandshakeLimitMs));
      EXPECT_EQ(Ends(halfway), std::vector<std::string>());
      EXPECT_EQ(Ends(room), std::vector<std::string>());
      readingAgain = browser_.posts().size();
      browser_.SetBehind(false);
    } else {
      script.StopAcknowledging();
    }
    Event end;
    ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 100 && e.id == halfway; }, &end,
                                      readingAgain));
    EXPECT_EQ(end.value["Data"]["SocketError"].asString(), "-105");
    ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 100 && e.id == room; }, &end,
                                      readingAgain));
    EXPECT_EQ(end.value["Data"]["SocketError"].asString(), "-1");
    EXPECT_EQ(Ends(halfway).size(), 1u);
    EXPECT_EQ(Ends(room).size(), 1u);
  }
}

}  // namespace
}  // namespace controller_test
