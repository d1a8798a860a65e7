// How a student session ends, at every stage of its life: the connection goes away (reset,
// closed, silent, a newer protocol, a vanished peer) or the page closes the session. Each
// end releases the session once (out of the session list and the thread manager, its
// descriptor given back, its thread load returned) and is posted at most once; after
// "closeSession" nothing more is posted for it. The sessions run on the real controller
// target, in a network namespace of their own.

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/node/nodes.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/QLNaclThread.h"
#include "pp/errors.h"
#include "support/loopback_namespace.h"
#include "direct_test_support.h"

namespace direct_test {
namespace {

// Open descriptors of the process.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The console's end of the connection the agent accepted on `agentConn`: the descriptor
// whose peer is the agent's port and whose own port is the agent's peer; -1 when none.
int ConsoleEndOf(int agentConn) {
  sockaddr_in agentSide{};
  sockaddr_in consoleSide{};
  socklen_t size = sizeof(agentSide);
  if (getsockname(agentConn, reinterpret_cast<sockaddr*>(&agentSide), &size) != 0) return -1;
  size = sizeof(consoleSide);
  if (getpeername(agentConn, reinterpret_cast<sockaddr*>(&consoleSide), &size) != 0) return -1;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fd == agentConn) continue;
    sockaddr_in mine{};
    sockaddr_in peer{};
    socklen_t a = sizeof(mine);
    socklen_t b = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 || mine.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) continue;
    if (mine.sin_port == consoleSide.sin_port && peer.sin_port == agentSide.sin_port) return fd;
  }
  return -1;
}

// The agent's accept with another protocol version.
Bytes AcceptWithVersion(unsigned version) {
  Bytes p = AcceptPacket(false);
  Put16(p, 2, version);
  return p;
}

// The road with the real controller target, so that a session's end goes the way it does
// in the module.
class SessionEnds : public ThreadsRoad {
 protected:
  void SetUp() override {
    if (!testing_netns::InsideLoopbackNamespace()) return;  // the test re-runs itself inside one
    ASSERT_NO_FATAL_FAILURE(StartRoad(korvath::CDataObject::create(korvath::CObject::Null, ""), target_));
    target_->Attach(list_, messages_.get());
    started_ = true;
  }

  void TearDown() override {
    if (!started_) return;
    target_->Detach(messages_.get());
    ThreadsRoad::TearDown();
  }

  boost::shared_ptr<NC_QdrSession> Connect(int port) {
    boost::shared_ptr<NC_QdrSession> session = list_->CreateNewSession(messages_.get(), false, target_);
    session->setTaggedVal(korvath::tagAddress, std::string("127.0.0.1"));
    session->setTaggedVal(korvath::tagPort, port);
    manager_->ActivateConnect(static_cast<int>(session->token()));
    return session;
  }

  // Every post for the session, and those that report its end (connect failed, rejected,
  // socket error).
  std::vector<std::string> PostsFor(int id) {
    const std::string tail = "\"ID\":\"" + std::to_string(id) + "\"";
    std::vector<std::string> found;
    for (const std::string& post : browser_.posts()) {
      if (post.find(tail) != std::string::npos) found.push_back(post);
    }
    return found;
  }
  size_t EndEvents(int id) {
    return browser_.EventsOf(3, id).size() + browser_.EventsOf(5, id).size() + browser_.EventsOf(100, id).size();
  }

  // The records of student machines in the directory.
  static int MachineRecords() {
    boost::shared_ptr<korvath::INodes> nodes =
        boost::dynamic_pointer_cast<korvath::INodes>(korvath::core::getFunction("Nodes"));
    int count = 0;
    if (nodes) nodes->enumerate(kClient, [&count](const boost::shared_ptr<korvath::CObject>&) { ++count; });
    return count;
  }

  // Released: out of the session list and the thread manager, its machine record out of
  // the directory (the test's only session), every thread's load back to 0, and the
  // process's descriptors back to `descriptors`.
  void ExpectReleased(int id, int descriptors) {
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); })) << "still in the session list";
    EXPECT_EQ(MachineRecords(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadState(id) == -1; })) << "still registered";
    EXPECT_TRUE(AllIdle()) << "a thread's load was not returned";
    // Under an emulator its own descriptors come and go: there, not more than before.
    const bool emulated = std::string(KORVATH_TEST_EMULATOR).size() > 0;
    EXPECT_TRUE(WaitUntil([&] {
      const int open = OpenDescriptors();
      return emulated ? open <= descriptors : open == descriptors;
    })) << OpenDescriptors() << " descriptors open, " << descriptors << " before";
  }

  // "closeSession" for a session that has ended: nothing more is posted for it.
  void ExpectCloseSessionPostsNothing(int id) {
    const size_t before = PostsFor(id).size();
    target_->CloseSession(id);
    // Whatever it could still cause would run on the threads' loops: let them turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(PostsFor(id).size(), before);
  }

  // The agent's side of a whole handshake, up to the five requests of a connected session.
  static void Handshake(StudentAgent& agent) {
    ASSERT_EQ(agent.Read(22).size(), 22u);
    ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
    ASSERT_EQ(agent.ReadCommands(1), std::vector<unsigned>{0x0051});
    ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
    ASSERT_EQ(agent.ReadCommands(5).size(), 5u);
  }

  ControllerTarget* const target_ = ControllerTarget::Get();
  bool started_ = false;
};

// Where the stand-in student is when it goes.
enum Stage {
  kAccepted,     // the connection accepted, the announcement not read
  kAnnounced,    // the announcement read
  kFirstAccept,  // its first accept sent
  kLoginRead,    // the console's login read
  kConnected,    // the second accept sent, the five requests read
};
enum Exit { kReset, kClose, kSilent, kNewerProtocol };

const char* const kStageNames[] = {"accepted", "announced", "first accept", "login read", "connected"};
const char* const kExitNames[] = {"reset", "close", "silent", "newer protocol"};

TEST_F(SessionEnds, EveryEndOfTheConnectionIsPostedOnceAndReleasesTheSession) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const struct {
    Stage stage;
    Exit exit;
    int error;  // the socket error posted; 0: whichever the socket reports
  } rows[] = {
      {kAccepted, kReset, 0},     {kAccepted, kClose, 0},     {kAccepted, kSilent, PP_ERROR_CONNECTION_TIMEDOUT},
      {kAnnounced, kReset, 0},    {kAnnounced, kClose, 0},    {kAnnounced, kSilent, PP_ERROR_CONNECTION_TIMEDOUT},
      {kFirstAccept, kReset, 0},  {kFirstAccept, kClose, 0},  {kFirstAccept, kSilent, PP_ERROR_CONNECTION_TIMEDOUT},
      {kLoginRead, kReset, 0},    {kLoginRead, kClose, 0},    {kLoginRead, kSilent, PP_ERROR_CONNECTION_TIMEDOUT},
      {kConnected, kReset, 0},    {kConnected, kClose, PP_ERROR_CONNECTION_CLOSED},
      {kAnnounced, kNewerProtocol, PP_ERROR_CONNECTION_ABORTED},
      {kLoginRead, kNewerProtocol, PP_ERROR_CONNECTION_ABORTED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(kStageNames[row.stage]) + ", " + kExitNames[row.exit]);
    StudentAgent agent;
    // A short handshake limit where the student stays silent; elsewhere the default, so
    // that the limit cannot come first.
    SessionLimits limits(row.exit == kSilent ? 300 : 0, 0);
    const int descriptors = OpenDescriptors();
    boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
    const int id = static_cast<int>(session->token());
    ASSERT_TRUE(agent.Accept());
    if (row.stage >= kAnnounced) {
      ASSERT_EQ(agent.Read(22).size(), 22u);
    }
    if (row.stage >= kFirstAccept) {
      ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
    }
    if (row.stage >= kLoginRead) {
      ASSERT_EQ(agent.ReadCommands(1), std::vector<unsigned>{0x0051});
    }
    if (row.stage >= kConnected) {
      ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
      ASSERT_EQ(agent.ReadCommands(5).size(), 5u);
      ASSERT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionConnected; }));
    }
    switch (row.exit) {
      case kReset: agent.Reset(); break;
      case kClose: agent.Close(); break;
      case kSilent: break;
      case kNewerProtocol: ASSERT_TRUE(agent.SendFrame(AcceptWithVersion(202))); break;
    }
    session.reset();

    ASSERT_TRUE(WaitUntil([&] { return EndEvents(id) > 0; })) << "no event";
    if (row.exit == kSilent || row.exit == kNewerProtocol) {
      EXPECT_TRUE(agent.PeerClosed()) << "left open";
    }
    agent.Close();
    ExpectReleased(id, descriptors);
    // A reset may already meet the connect's completion: then it is NC 3, else NC 100.
    EXPECT_EQ(EndEvents(id), 1u);
    if (row.error != 0) {
      const std::vector<std::string> errors = browser_.EventsOf(100, id);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("\"SocketError\":\"" + std::to_string(row.error) + "\""), std::string::npos)
          << errors[0];
    }
    ExpectCloseSessionPostsNothing(id);
  }
}

// The handshake limit and the student's last handshake packet race on two threads: the
// packet read just before the limit ended the connection is handled after it, and posts
// nothing. The late packet is handed to the session here, as the thread of its read would.
TEST_F(SessionEnds, APacketHandledAfterTheHandshakeLimitPostsNothing) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const struct {
    const char* name;
    Bytes packet;
  } rows[] = {{"the second accept", AcceptPacket(false)}, {"a reject", RejectPacket(2)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StudentAgent agent;
    SessionLimits limits(300, 0);
    boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
    const int id = static_cast<int>(session->token());
    ASSERT_TRUE(agent.Accept());
    ASSERT_EQ(agent.Read(22).size(), 22u);
    ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
    ASSERT_EQ(agent.ReadCommands(1), std::vector<unsigned>{0x0051});
    ASSERT_TRUE(WaitUntil([&] { return !browser_.EventsOf(100, id).empty(); }));
    session->onCtlSessionData(row.packet.data(), static_cast<int>(row.packet.size()));
    EXPECT_EQ(EndEvents(id), 1u);
    EXPECT_TRUE(browser_.EventsOf(4, id).empty());
    EXPECT_NE(browser_.EventsOf(100, id)[0].find("\"SocketError\":\"-105\""), std::string::npos);
    session->disconnect();
  }
}

// Students whose last handshake packet comes about when the limit strikes: whichever comes
// first is the one outcome, the connection (event 4) or its end (event 100).
TEST_F(SessionEnds, AtTheHandshakeLimitASessionHasOneOutcome) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const int kLimitMs = 200;
  const int kStudents = 24;
  SessionLimits limits(kLimitMs, 0);
  std::vector<std::unique_ptr<StudentAgent>> agents;
  std::vector<int> ids;
  for (int i = 0; i < kStudents; ++i) {
    agents.emplace_back(new StudentAgent());
    ids.push_back(static_cast<int>(Connect(agents.back()->port())->token()));
  }
  std::vector<std::thread> students;
  for (int i = 0; i < kStudents; ++i) {
    students.emplace_back([&, i] {
      StudentAgent& agent = *agents[i];
      if (!agent.Accept() || agent.Read(22).size() != 22u) return;
      const auto connected = std::chrono::steady_clock::now();
      agent.SendFrame(AcceptPacket(false));
      agent.ReadCommands(1);
      // Spread from a little before the limit to a little after it.
      std::this_thread::sleep_until(connected + std::chrono::milliseconds(kLimitMs - 60 + 5 * i));
      agent.SendFrame(AcceptPacket(false));
    });
  }
  for (std::thread& student : students) student.join();
  int connected = 0;
  int ended = 0;
  for (int id : ids) {
    ASSERT_TRUE(WaitUntil([&] { return !browser_.EventsOf(4, id).empty() || EndEvents(id) > 0; })) << id;
  }
  // Whatever a limit or a packet decided meanwhile has been posted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs));
  for (int id : ids) {
    SCOPED_TRACE(id);
    const size_t outcomes = browser_.EventsOf(4, id).size() + EndEvents(id);
    EXPECT_EQ(outcomes, 1u) << PostsFor(id).back();
    connected += static_cast<int>(browser_.EventsOf(4, id).size());
    ended += static_cast<int>(EndEvents(id));
    if (boost::shared_ptr<NC_QdrSession> session = list_->FindSession(id)) session->disconnect();
  }
  std::printf("at the handshake limit: %d connected, %d ended\n", connected, ended);
}

// A student that accepts again while connected (a new user logs on) is reported connected
// again; its end afterwards is still posted once, and nothing follows it.
TEST_F(SessionEnds, AfterEveryAcceptTheEndIsStillPostedOnce) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const struct {
    const char* name;
    int nc;  // the event of the end
  } rows[] = {{"rejected", 5}, {"closed", 100}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StudentAgent agent;
    const int descriptors = OpenDescriptors();
    boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
    const int id = static_cast<int>(session->token());
    ASSERT_TRUE(agent.Accept());
    ASSERT_NO_FATAL_FAILURE(Handshake(agent));
    ASSERT_TRUE(WaitUntil([&] { return browser_.EventsOf(4, id).size() == 1; }));
    ASSERT_TRUE(agent.SendFrame(AcceptPacket(false)));
    ASSERT_EQ(agent.ReadCommands(5).size(), 5u);
    ASSERT_TRUE(WaitUntil([&] { return browser_.EventsOf(4, id).size() == 2; }));

    if (row.nc == 5) {
      ASSERT_TRUE(agent.SendFrame(RejectPacket(2)));
      EXPECT_TRUE(agent.PeerClosed()) << "left open";
    } else {
      agent.Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return EndEvents(id) > 0; })) << "no event";
    // An accept read just before the end, handled after it: nothing more is posted.
    const Bytes late = AcceptPacket(false);
    session->onCtlSessionData(late.data(), static_cast<int>(late.size()));
    session.reset();
    agent.Close();
    ExpectReleased(id, descriptors);
    EXPECT_EQ(browser_.EventsOf(row.nc, id).size(), 1u);
    EXPECT_EQ(EndEvents(id), 1u);
    EXPECT_EQ(browser_.EventsOf(4, id).size(), 2u);
    EXPECT_EQ(PostsFor(id).back(), browser_.EventsOf(row.nc, id)[0]);
    ExpectCloseSessionPostsNothing(id);
  }
}

TEST_F(SessionEnds, AGatewaySessionsEndIsPostedOnceAndReleasesItToo) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // A student through the gateway; the stand-in gateway goes before or after reading the
  // console's first request.
  const struct {
    bool requestRead;
    Exit exit;
  } rows[] = {{false, kReset}, {false, kClose}, {false, kSilent}, {true, kReset}, {true, kClose}, {true, kSilent}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.requestRead ? "request read, " : "accepted, ") + kExitNames[row.exit]);
    StudentAgent gateway;
    SessionLimits limits(row.exit == kSilent ? 300 : 0, 0);
    const int descriptors = OpenDescriptors();
    boost::shared_ptr<NC_QdrSession> session = list_->CreateNewSession(messages_.get(), true, target_);
    session->setTaggedVal(korvath::tagGateway, std::string("127.0.0.1"));
    session->setTaggedVal(korvath::tagPort, gateway.port());
    session->setTaggedVal(korvath::tagAddress, std::string("10.0.0.7"));
    const int id = static_cast<int>(session->token());
    manager_->ActivateConnect(id);
    ASSERT_TRUE(gateway.Accept());
    if (row.requestRead) {
      ASSERT_EQ(gateway.Read(4), "POST");
    }
    switch (row.exit) {
      case kReset: gateway.Reset(); break;
      case kClose: gateway.Close(); break;
      default: break;
    }
    session.reset();

    ASSERT_TRUE(WaitUntil([&] { return EndEvents(id) > 0; })) << "no event";
    if (row.exit == kSilent) {
      EXPECT_TRUE(gateway.PeerClosed()) << "left open";
    }
    gateway.Close();
    ExpectReleased(id, descriptors);
    EXPECT_EQ(EndEvents(id), 1u);
    ExpectCloseSessionPostsNothing(id);
  }
}

TEST_F(SessionEnds, AnErrorBeforeTheIdIsRegisteredStillReleasesTheSession) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // What a student that resets at once can cause: the error is met before the reads start,
  // so the disconnect the controller queues for it reaches no registered id.
  boost::shared_ptr<NC_QdrSession> session = list_->CreateNewSession(messages_.get(), false, target_);
  const int id = static_cast<int>(session->token());
  session->onSocketError(PP_ERROR_CONNECTION_RESET, 0);
  session.reset();
  EXPECT_EQ(browser_.EventsOf(100, id).size(), 1u);
  ExpectReleased(id, OpenDescriptors());
  ExpectCloseSessionPostsNothing(id);
}

TEST_F(SessionEnds, CloseSessionWhileConnectingReleasesAndPostsNothingMore) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // A listener whose backlog is full: the system drops further connection requests, so the
  // session's connect stays under way until its limit, longer here than the wait for the
  // release.
  int port = 0;
  const int listener = ListenOnLoopback(0, &port, 0);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    fillers.push_back(fd);
  }
  SocketTimeouts timeouts(3 * test_support::kGenerousWaitMs, 0);
  const int descriptors = OpenDescriptors();
  boost::shared_ptr<NC_QdrSession> session = Connect(port);
  const int id = static_cast<int>(session->token());
  ASSERT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionConnecting; }));
  EXPECT_EQ(ReadState(id), -1) << "registered before its connect completed";

  target_->CloseSession(id);
  session.reset();
  ExpectReleased(id, descriptors);
  // The connect was given up with the socket: it completes with no event (NC 3).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(PostsFor(id).empty()) << PostsFor(id)[0];
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST_F(SessionEnds, AfterCloseSessionARacingReadErrorPostsNothing) {
  RUN_IN_LOOPBACK_NAMESPACE();
  StudentAgent agent;
  const int descriptors = OpenDescriptors();
  boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
  const int id = static_cast<int>(session->token());
  ASSERT_TRUE(agent.Accept());
  ASSERT_EQ(agent.Read(22).size(), 22u);
  ASSERT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));
  const size_t before = PostsFor(id).size();

  // Every thread held while the page closes the session and the student resets: the
  // queued disconnect and the failed read then meet in either order.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  for (QLNaclThread* thread : manager_->Threads()) {
    thread->message_loop().PostWork(pp::CompletionCallback([released](int32_t) { released.wait(); }));
  }
  target_->CloseSession(id);
  agent.Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  go.set_value();
  session.reset();
  ExpectReleased(id, descriptors);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(PostsFor(id).size(), before);
}

// An id is given again only once its session has left the list, but the read that session
// had pending may complete later still: it must not touch the session that now has the id.
TEST_F(SessionEnds, AReadOfAnEndedSessionLeavesTheNewerSessionOfItsIdAlone) {
  RUN_IN_LOOPBACK_NAMESPACE();
  StudentAgent first;
  boost::shared_ptr<NC_QdrSession> ended = Connect(first.port());
  const int id = static_cast<int>(ended->token());
  ASSERT_TRUE(first.Accept());
  ASSERT_EQ(first.Read(22).size(), 22u);
  ASSERT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));

  // The thread its read is pending on: the one that carries the read's load and whose loop
  // the session writes on (set there just before the read is issued).
  QLNaclThread* reader = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QLNaclThread* thread : manager_->Threads()) {
      if (thread->message_loop() == ended->SessionLoop() && manager_->LoadOf(thread) > 0) reader = thread;
    }
    return reader != nullptr;
  }));
  // That loop held once it has turned past the read, the session ends: its read completes
  // behind the hold.
  std::promise<void> holding;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  reader->message_loop().PostWork(pp::CompletionCallback([&holding, released](int32_t) {
    holding.set_value();
    released.wait();
  }));
  holding.get_future().wait();
  ended->disconnect();
  ASSERT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));

  // Every other number of the kind held, so that the next session gets the same id.
  std::vector<korvath::Token> held;
  for (korvath::Token t; (t = korvath::token::alloc(static_cast<unsigned>(id) >> 16)) != korvath::kNoToken;) {
    held.push_back(t);
  }
  for (korvath::Token t : held) {
    if (static_cast<int>(t) != id) continue;
    korvath::token::dealloc(t);
  }
  StudentAgent second;
  boost::shared_ptr<NC_QdrSession> newer = Connect(second.port());
  for (korvath::Token t : held) {
    if (static_cast<int>(t) != id) korvath::token::dealloc(t);
  }
  ASSERT_EQ(static_cast<int>(newer->token()), id);
  ASSERT_TRUE(second.Accept());
  ASSERT_NO_FATAL_FAILURE(Handshake(second));
  ASSERT_TRUE(WaitUntil([&] { return !browser_.EventsOf(4, id).empty(); }));

  const size_t before = PostsFor(id).size();
  go.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(PostsFor(id).size(), before) << PostsFor(id).back();
  EXPECT_EQ(newer->status(), korvath::kSessionConnected);
  EXPECT_FALSE(newer->ConnectionEnded());
  newer->disconnect();
  EXPECT_TRUE(AllIdle()) << "a thread's load was not returned";
}

TEST_F(SessionEnds, AStudentThatVanishesIsReportedOnceItStopsAcknowledging) {
  RUN_IN_LOOPBACK_NAMESPACE();
  StudentAgent agent;
  SessionLimits limits(0, 1000);
  const int descriptors = OpenDescriptors();
  boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
  const int id = static_cast<int>(session->token());
  ASSERT_TRUE(agent.Accept());
  ASSERT_NO_FATAL_FAILURE(Handshake(agent));
  ASSERT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionConnected; }));

  // The student goes without a word: nothing reaches it any more, nothing comes back.
  ASSERT_EQ(testing_netns::RunChild({"ip", "link", "set", "lo", "down"}, "", std::chrono::seconds(20)), 0);
  const auto start = std::chrono::steady_clock::now();
  // The keep-alive, as the timer thread sends it (more often, to keep the test short).
  EXPECT_TRUE(WaitUntil(
      [&] {
        session->tickle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !browser_.EventsOf(100, id).empty();
      },
      60000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("a vanished student (user timeout 1 s) reported after %lld ms: %s\n",
              static_cast<long long>(took.count()), browser_.EventsOf(100, id).empty() ? "" : browser_.EventsOf(100, id)[0].c_str());
  session.reset();
  agent.Close();
  ExpectReleased(id, descriptors);
  EXPECT_EQ(EndEvents(id), 1u);
}

TEST_F(SessionEnds, AStudentSocketLeavesBytesUnacknowledgedAtMostLongEnoughToBeNoticedInAMinute) {
  RUN_IN_LOOPBACK_NAMESPACE();
  StudentAgent agent;
  boost::shared_ptr<NC_QdrSession> session = Connect(agent.port());
  ASSERT_TRUE(agent.Accept());
  ASSERT_EQ(agent.Read(22).size(), 22u);
  unsigned int userTimeout = 0;
  socklen_t size = sizeof(userTimeout);
  const int console = ConsoleEndOf(agent.descriptor());
  ASSERT_GE(console, 0);
  ASSERT_EQ(getsockopt(console, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size), 0);
  // The keep-alive goes every 15 s: a peer that stops acknowledging fails the connection
  // within the limit after the next one.
  EXPECT_GT(userTimeout, 0u);
  EXPECT_LE(userTimeout + 15000u, 60000u);
  target_->CloseSession(static_cast<int>(session->token()));
}

}  // namespace
}  // namespace direct_test
