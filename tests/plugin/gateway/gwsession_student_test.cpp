// A student reached through a gateway on 127.0.0.1: the connect request, the
// handshake in VI_ZARA frames, work items, the keep-alive and what a gateway
// may do wrong.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/gateway/gwsession_test_support.h"
#include "pp/errors.h"

namespace {

using boost::shared_ptr;
using direct_test::AcceptPacket;
using gw_test::DecodeSentFrame;
using gw_test::Event;
using gw_test::FrameSpec;
using gw_test::GatewayRoad;
using gw_test::PythonFrames;
using gw_test::SentFrame;
using gw_test::WaitUntil;
using gw_test::WireMessage;

// Plays a gateway on loopback against real console sessions and checks three sides of the
// exchange: the bytes the console writes, the events posted to the page, and whether the session
// stays listed. Tests start from one of three states: a bare NewSession, ConnectedToGateway after
// the connect reply, or Handshake, which builds on it and continues to Connected. Everything on a
// connection is one ordered stream, so a message left unread by one step is returned by the next
// ReadMessage. Sessions work on other threads, which is why outcomes are waited for before they
// are compared.
class StudentThroughGateway : public GatewayRoad {
 protected:
  // The connect up to the gateway's connect reply: connection id 12, name PC7.
  shared_ptr<NC_QdrGatewaySession> ConnectedToGateway() {
    shared_ptr<NC_QdrGatewaySession> session = NewSession();
    // The address is given without the leading '>' that the connect request is expected to carry.
    session->setTaggedVal(korvath::tagAddress, std::string("127.0.0.7"));
    manager_->ActivateConnect(Id(session));
    EXPECT_TRUE(gateway_.Accept());
    // Reading the request takes it off the stream, so it is kept in request_ for a test that wants
    // to check it.
    request_ = gateway_.ReadMessage();
    EXPECT_TRUE(Reading(Id(session)));
    gateway_.SendReply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n");
    // Frames sent after this point reach a session that already holds id 12, the id its own frames
    // are checked against.
    EXPECT_TRUE(WaitUntil([&] { return session->GatewayConnectionId() == 12; }));
    return session;
  }

  // The handshake in frames up to Connected; the frames the console sent.
  shared_ptr<NC_QdrGatewaySession> Handshake(std::vector<SentFrame>* sent = nullptr) {
    // Without Python there are no frames to send, so the result is null; callers skip beforehand
    // and still assert the session.
    if (!oracle::havePython()) return shared_ptr<NC_QdrGatewaySession>();
    shared_ptr<NC_QdrGatewaySession> session = ConnectedToGateway();
    FrameSpec accept;
    accept.packet = AcceptPacket(false);
    const std::vector<std::string> frames = PythonFrames({accept, accept});
    EXPECT_EQ(frames.size(), 2u);
    // The expectation above does not stop the helper, and an ASSERT cannot be used in a function
    // that returns a value, so this return guards frames[0] and frames[1].
    if (frames.size() != 2) return session;
    std::vector<SentFrame> all;
    gateway_.Send(frames[0]);
    // The first accept draws one frame, the login, with sequence number 1.
    all.push_back(DecodeSentFrame(gateway_.ReadMessage()));
    gateway_.Send(frames[1]);
    // The second accept draws five requests, numbers 2 to 6, so the next frame a test provokes has
    // number 7. All five must be read here or they would be mistaken for later traffic.
    for (int i = 0; i < 5; ++i) all.push_back(DecodeSentFrame(gateway_.ReadMessage()));
    EXPECT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionConnected; }));
    if (sent) *sent = all;
    return session;
  }

  WireMessage request_;
};

TEST_F(StudentThroughGateway, TheConnectRequestThenTheHandshakeInFramesUpToConnected) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  std::vector<SentFrame> sent;
  shared_ptr<NC_QdrGatewaySession> session = Handshake(&sent);
  ASSERT_TRUE(session);
  const int id = Id(session);

  ASSERT_TRUE(request_.ok);
  // The expected length comes from the body as received, so a Content-Length that disagrees with
  // the real body shows up here.
  EXPECT_EQ(request_.header, RequestHeader("127.0.0.1", request_.body.size()));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CMD", "CTL_CONNECT"},
      {"PROTOCOL_VER", "1.1"},
      {"CONTROL_NAME", "Console-3"},
      {"CLIENT_IP_ADDRESS", ">127.0.0.7"},
      {"GSK", gw_test::PythonSecurityKey(password())}};
  // Pairs keeps the order of the lines, so this also fails on a swapped, repeated or additional
  // line.
  EXPECT_EQ(request_.Pairs(), expected);
  // An MD5 digest has 16 bytes; taken three at a time that makes six groups, the last holding one
  // byte, and six groups of four characters give 24. It also catches the empty string returned
  // when Python fails.
  EXPECT_EQ(expected.back().second.size(), 24u);

  // The login, then the select, system-information, monitor, battery and
  // wireless requests: each a checked frame with the gateway's connection id
  // and sequence numbers from 1.
  ASSERT_EQ(sent.size(), 6u);
  const unsigned commands[] = {0x0051, 0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sent[i].ok);
    EXPECT_EQ(sent[i].cid, 12u);
    EXPECT_EQ(sent[i].seq, i + 1);
    EXPECT_EQ(sent[i].Command(), commands[i]);
  }
  EXPECT_TRUE(browser_.WaitFor(Event(4, id,
                                     ",\"Data\":{\"Connected\":\"1\",\"Name\":\"PC7\",\"IPAddress\":\"127.0.0.7\","
                                     "\"UserName\":\"\",\"ProductCode\":\"\"}")));
  EXPECT_TRUE(session->isActiveClientConnection());

  // A work item leaves as the next frame.
  manager_->SendMsgOfType(id, 4, 1);
  const SentFrame lock = DecodeSentFrame(gateway_.ReadMessage());
  EXPECT_TRUE(lock.ok);
  // The six handshake frames used numbers 1 to 6.
  EXPECT_EQ(lock.seq, 7u);
  EXPECT_EQ(lock.packet, direct_test::Bytes("\x07\x00\x06\x08\x00\x00", 6));
}

// The gateway's open reply reports the student connected: the handshake limit no longer
// applies to a gateway that then stays silent, and the student's own accept that follows
// is reported too, with what the student says of itself.
TEST_F(StudentThroughGateway, AfterTheOpenReplyTheHandshakeLimitNoLongerAppliesAndAcceptsAreStillReported) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  // The limit runs from the connect. A machine too slow to have the open reply handled
  // within it sees the limit end the session first, as it should: a longer limit is tried.
  shared_ptr<NC_QdrGatewaySession> session;
  int id = 0;
  int limitMs = 1000;
  std::chrono::steady_clock::time_point start;
  // Tries limits of 1000, 4000, 16000 ms and so on until the open reply wins the race or the
  // general wait limit is exceeded.
  for (;; limitMs *= 4) {
    ASSERT_LE(limitMs, test_support::kGenerousWaitMs) << "the open reply never came before the limit";
    direct_test::SessionLimits limits(limitMs, 0);
    // Taken before the connect, so the limit cannot have begun earlier than this moment.
    start = std::chrono::steady_clock::now();
    session = NewSession();
    id = Id(session);
    // Looks up the current attempt's id, so the end of a session from an earlier attempt does not
    // count.
    const auto ended = [&] { return !browser_.EventsOf(100, id).empty(); };
    session->setTaggedVal(korvath::tagAddress, std::string("127.0.0.7"));
    manager_->ActivateConnect(id);
    ASSERT_TRUE(gateway_.Accept());
    // The limit may already have closed the connection, in which case there is no request to
    // answer and the waits below see the end event.
    if (gateway_.ReadMessage().ok) {
      gateway_.SendReply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n");
      // Accepts either outcome, so a slow machine leads to another attempt instead of a failure.
      ASSERT_TRUE(WaitUntil([&] { return session->GatewayConnectionId() == 12 || ended(); }));
      if (!ended()) gateway_.SendReply("CMD=OPEN_REPLY\n");
    }
    ASSERT_TRUE(WaitUntil([&] { return !browser_.EventsOf(4, id).empty() || ended(); }));
    if (!ended()) break;
    // Retrying is legitimate only if the student was not yet reported connected; an event 4
    // followed by the limit's error is exactly what this test forbids.
    EXPECT_TRUE(browser_.EventsOf(4, id).empty()) << "connected and ended by the limit";
    EXPECT_NE(browser_.EventsOf(100, id)[0].find("\"SocketError\":\"-105\""), std::string::npos);
    session->disconnect();
  }
  ASSERT_TRUE(browser_.WaitFor(Event(4, id, ",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.1\"}")));

  // Silent well past the limit.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * limitMs / 2));
  // The streamed text is evaluated only on failure, so indexing element 0 is not reached when the
  // list is empty.
  EXPECT_TRUE(browser_.EventsOf(100, id).empty()) << browser_.EventsOf(100, id)[0];
  EXPECT_FALSE(session->ConnectionEnded());
  EXPECT_EQ(session->status(), korvath::kSessionConnected);

  gateway_.Send(gw_test::PythonFrame(AcceptPacket(false)));
  // No login is among these: after an open reply the first accept draws the five requests at once,
  // whereas in Handshake it drew the login.
  const unsigned requests[] = {0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8};
  for (unsigned command : requests) EXPECT_EQ(DecodeSentFrame(gateway_.ReadMessage()).Command(), command);
  EXPECT_TRUE(browser_.WaitFor(Event(4, id,
                                     ",\"Data\":{\"Connected\":\"1\",\"Name\":\"PC7\",\"IPAddress\":\"127.0.0.7\","
                                     "\"UserName\":\"\",\"ProductCode\":\"\"}")));
  // One event came from the open reply and one from the accept.
  EXPECT_EQ(browser_.EventsOf(4, id).size(), 2u);
  EXPECT_TRUE(browser_.EventsOf(100, id).empty());
}

TEST_F(StudentThroughGateway, AnAddressAlreadyMarkedIsSentUnchanged) {
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  session->setTaggedVal(korvath::tagAddress, std::string(">127.0.0.8"));
  manager_->ActivateConnect(Id(session));
  ASSERT_TRUE(gateway_.Accept());
  const WireMessage request = gateway_.ReadMessage();
  EXPECT_EQ(request.Value("CLIENT_IP_ADDRESS"), ">127.0.0.8");
  // The request has not been answered, so the session must still be waiting.
  EXPECT_EQ(session->status(), korvath::kSessionConnecting);
}

TEST_F(StudentThroughGateway, KeepAlivesAreAcknowledgedOrTheSessionIsTakenDown) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  shared_ptr<NC_QdrGatewaySession> session = Handshake();
  ASSERT_TRUE(session);
  const int id = Id(session);

  // The timer's walk: poll, then the keep-alive asking for an acknowledgement.
  list_->pollSessions();
  list_->tickleSessions();
  const WireMessage poll = gateway_.ReadMessage();
  // "CMD=POLL\n" is 9 bytes; the header pads the number to five columns.
  EXPECT_EQ(poll.header, RequestHeader("127.0.0.1", 9));
  EXPECT_EQ(poll.body, "CMD=POLL\n");
  const WireMessage keepAlive = gateway_.ReadMessage();
  // "ACK=1\n" adds 6 bytes to the 9 of the plain poll, giving 15.
  EXPECT_EQ(keepAlive.header[3], "Content-Length:    15");
  EXPECT_EQ(keepAlive.body, "CMD=POLL\nACK=1\n");
  EXPECT_TRUE(session->TickleOutstanding());

  gateway_.SendReply("CMD=ACK\n");
  // The acknowledgement must be handled before the next tickle, which would otherwise find the
  // first one unanswered and end the session.
  ASSERT_TRUE(WaitUntil([&] { return !session->TickleOutstanding(); }));
  session->tickle();
  EXPECT_EQ(gateway_.ReadMessage().body, "CMD=POLL\nACK=1\n");

  // No acknowledgement by the next tick: socket error -1, nothing written.
  session->tickle();
  EXPECT_TRUE(browser_.WaitFor(Event(100, id, ",\"Data\":{\"SocketError\":\"-1\",\"AdditionalError\":\"0\"}")));
  // The session leaves the list after the event is posted, so this is waited for before the
  // controller's reports are compared, in order.
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_EQ(controller_.reports(), (std::vector<std::string>{"socket error " + std::to_string(id) + " -1 0",
                                                            "disconnected " + std::to_string(id)}));
  EXPECT_TRUE(gateway_.SeesClose());
  // Reported once: an aborted session sends no further keep-alive.
  session->tickle();
  session->poll();
  EXPECT_EQ(browser_.EventsOf(100, id).size(), 1u);
  EXPECT_TRUE(AllIdle());
}

TEST_F(StudentThroughGateway, NoKeepAliveBeforeConnected) {
  shared_ptr<NC_QdrGatewaySession> session = ConnectedToGateway();
  list_->pollSessions();
  list_->tickleSessions();
  // The second tick matters: had the first one counted as an unanswered keep-alive, this one would
  // report a socket error.
  list_->tickleSessions();
  EXPECT_TRUE(gateway_.Quiet(100));
  EXPECT_TRUE(browser_.EventsOf(100, Id(session)).empty());
}

TEST_F(StudentThroughGateway, SpoiledFramesAreDroppedWithoutATrace) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  shared_ptr<NC_QdrGatewaySession> session = ConnectedToGateway();
  const int id = Id(session);
  const direct_test::Bytes json = direct_test::JsonPacket("[7]");
  std::vector<FrameSpec> specs(7);
  // The seven frames carry the same packet, so a spoiled frame let through would post the same
  // event again.
  for (FrameSpec& spec : specs) spec.packet = json;
  specs[0].cid = 0;          // no connection
  specs[1].crcDelta = 1;     // checksum off by one
  specs[2].crcDelta = -1;
  specs[3].lenDelta = 1;     // length does not match the data
  specs[4].lenDelta = -1;
  specs[5].withData = false;  // no data at all
  // specs[6] is sound: it must still be read after the others.
  const std::vector<std::string> frames = PythonFrames(specs);
  ASSERT_EQ(frames.size(), specs.size());
  std::string all;
  // Joined into one send, so the reader has to find each frame's end itself and go on after a bad
  // one.
  for (const std::string& frame : frames) all += frame;
  // A frame whose DATA line is not its last is spoiled too.
  all += gw_test::Frame("LEN=3\nCID=1\nCRC=3403398717\nDATA=\x8B\x8C\x8D\nX=1\n");
  all += gw_test::Frame("garbage");
  gateway_.Send(all);
  EXPECT_TRUE(browser_.WaitFor(Event(235, id, ",\"Data\":[7]")));
  // Nine frames were sent, seven from Python and two by hand, and one of them posts.
  EXPECT_EQ(browser_.posts().size(), 1u);
  EXPECT_TRUE(gateway_.Quiet(50));
  // Dropping a frame must not stop the reads.
  EXPECT_EQ(ReadState(id), QLNaclThreadManager::kReadRunning);
}

TEST_F(StudentThroughGateway, AFailedConnectReplyIsEventNineAndEndsTheSession) {
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  const int id = Id(session);
  manager_->ActivateConnect(id);
  ASSERT_TRUE(gateway_.Accept());
  ASSERT_TRUE(gateway_.ReadMessage().ok);
  // RESULT and FAILED_REASON differ on purpose: the event must carry the reason, 5, and not the
  // result, 3.
  gateway_.SendReply("CMD=CONNECT_REPLY\nRESULT=3\nFAILED_REASON=5\n");
  EXPECT_TRUE(browser_.WaitFor(Event(9, id, ",\"Data\":{\"Gateway\":\"127.0.0.1\",\"Failure\":\"5\"}")));
  // The gateway will not reach the student: the session ends, reported by that one event.
  EXPECT_TRUE(gateway_.SeesClose());
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id) && ReadState(id) == -1; }));
  // A reply after the close must add no event. Its return value is ignored because the send may
  // fail on a closed connection.
  gateway_.SendReply("CMD=HANGUP\n");
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(browser_.posts().size(), 1u);
}

TEST_F(StudentThroughGateway, AGatewayThatIsNotADottedAddressIsNeverTried) {
  const char* gateways[] = {"gateway.school", "127.0.0", "127.0.0.300", ""};
  for (const char* gateway : gateways) {
    SCOPED_TRACE(gateway);
    shared_ptr<NC_QdrGatewaySession> session = NewSession(gateway, gateway_.port());
    // The port is one that really listens, so an attempt to connect would be noticed by Knocked
    // below.
    manager_->ActivateConnect(Id(session));
    EXPECT_TRUE(browser_.WaitFor(Event(3, Id(session), ",\"Data\":\"-106\"")));
    EXPECT_EQ(ReadState(Id(session)), -1);
  }
  EXPECT_FALSE(gateway_.Knocked(50));
  EXPECT_TRUE(AllIdle());
}

TEST_F(StudentThroughGateway, ARefusedConnectIsEventThreeAndTheSessionIsReleased) {
  shared_ptr<NC_QdrGatewaySession> session = NewSession("127.0.0.1", direct_test::ClosedPort());
  // The query opens the connection by itself; ActivateConnect is not called.
  session->GetSchools();
  EXPECT_TRUE(browser_.WaitFor(Event(3, Id(session), ",\"Data\":\"-102\"")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(Id(session)); }));
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(ReadState(Id(session)), -1);
  EXPECT_EQ(browser_.posts().size(), 1u);
}

TEST_F(StudentThroughGateway, WithoutAPortTheGatewayIsAskedAt3085) {
  gw_test::FakeGateway atDefault(NC_QdrGatewaySession::kDefaultPort);
  if (atDefault.port() != NC_QdrGatewaySession::kDefaultPort) GTEST_SKIP() << "port 3085 is in use";
  // Built by hand because NewSession sets a port in every case, and this test needs a session
  // without one.
  shared_ptr<NC_QdrGatewaySession> session =
      boost::dynamic_pointer_cast<NC_QdrGatewaySession>(list_->CreateNewSession(messages_.get(), true, &controller_));
  session->setTaggedVal(korvath::tagGateway, std::string("127.0.0.1"));
  session->GetTeachers();
  ASSERT_TRUE(atDefault.Accept());
  EXPECT_EQ(atDefault.ReadMessage().Value("CMD"), "CTL_GETTEACHERS");
}

TEST_F(StudentThroughGateway, FramesAndKeepAlivesFromSeveralThreadsNeverInterleave) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  shared_ptr<NC_QdrGatewaySession> session = Handshake();
  ASSERT_TRUE(session);
  const int rounds = 200;
  std::thread commands([&] {
    for (int i = 0; i < rounds; ++i) session->LockScreen(true);
  });
  std::thread polls([&] {
    for (int i = 0; i < rounds; ++i) session->poll();
  });
  int locks = 0, pollRequests = 0, other = 0;
  // The handshake ended at 6, so the first lock must carry 7 and the last of the 200 must carry
  // 206.
  uint32_t lastSeq = 6;
  bool ascending = true;
  for (int i = 0; i < 2 * rounds; ++i) {
    // Messages are cut by their Content-Length, so a write landing inside another spoils a header,
    // a length or a checksum and is counted in other. Keep ASSERTs out of this loop: an early
    // return would destroy threads not yet joined, which terminates the program.
    const WireMessage message = gateway_.ReadMessage();
    if (message.first() == "VI_ZARA") {
      const SentFrame frame = DecodeSentFrame(message);
      if (frame.ok && frame.packet == direct_test::Bytes("\x07\x00\x06\x08\x00\x00", 6)) ++locks;
      else ++other;
      // One skipped, repeated or swapped number makes this false for good, so numbering and
      // writing must happen in the same order.
      ascending = ascending && frame.seq == lastSeq + 1;
      lastSeq = frame.seq;
    } else if (message.ok && message.body == "CMD=POLL\n") {
      ++pollRequests;
    } else {
      ++other;
    }
  }
  commands.join();
  polls.join();
  EXPECT_EQ(locks, rounds);
  EXPECT_EQ(pollRequests, rounds);
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(ascending);
}

TEST_F(StudentThroughGateway, AReplyTheReaderCannotTakeEndsTheSessionWithOneSocketError) {
  // A length far too large, no length at all, and a negative length.
  const std::string bad[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nCMD=ACK\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nCMD=ACK\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nCMD=ACK\n",
  };
  for (const std::string& reply : bad) {
    SCOPED_TRACE(reply);
    shared_ptr<NC_QdrGatewaySession> session = NewSession();
    manager_->ActivateConnect(Id(session));
    ASSERT_TRUE(gateway_.Accept());
    ASSERT_TRUE(gateway_.ReadMessage().ok);
    ASSERT_TRUE(Reading(Id(session)));
    // A sound reply follows in the same send: the reader must give up at the bad one and not pick
    // up again behind it.
    gateway_.Send(reply + gw_test::Reply("CMD=ACK\n"));
    // Reported, closed and released like any broken connection.
    EXPECT_TRUE(browser_.WaitFor(Event(100, Id(session), ",\"Data\":{\"SocketError\":\"-103\",\"AdditionalError\":\"0\"}")));
    EXPECT_TRUE(gateway_.PeerClosed());
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(Id(session)); }));
    EXPECT_EQ(browser_.EventsOf(100, Id(session)).size(), 1u);
  }
  // One event for each of the three replies, and nothing else from any of the sessions.
  EXPECT_EQ(browser_.posts().size(), 3u);
  EXPECT_TRUE(AllIdle());
}

TEST_F(StudentThroughGateway, AGatewayThatHangsUpMidReplyIsASocketError) {
  shared_ptr<NC_QdrGatewaySession> session = ConnectedToGateway();
  const int id = Id(session);
  // The header promises 500 bytes and 8 follow, so the close arrives in the middle of the body.
  // That is reported as -100, unlike the -103 for a reply whose header cannot be used.
  gateway_.Send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nCMD=ACK\n");
  gateway_.Close();
  EXPECT_TRUE(browser_.WaitFor(Event(100, id, ",\"Data\":{\"SocketError\":\"-100\",\"AdditionalError\":\"0\"}")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_TRUE(AllIdle());
}

}  // namespace
