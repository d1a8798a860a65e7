#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "plugin/direct/direct_test_support.h"
#include "pp/errors.h"
#include "support/student_peer.h"

namespace {

using boost::shared_ptr;
using direct_test::AcceptPacket;
using direct_test::Bytes;
using direct_test::DirectRoad;
using direct_test::RejectPacket;
using direct_test::WaitUntil;

// The token is the one number that the manager, the session list and the page events all know a
// session by.
int Id(const shared_ptr<NC_QdrSession>& session) { return static_cast<int>(session->token()); }

// Builds the exact text of a page event, with both numbers as JSON strings. `rest` is either empty
// or starts with its own comma: Event(81, 5, "") gives {"NC":"81","ID":"5"}. Nothing is escaped
// here, so a caller has to pass quotes in `rest` already escaped.
std::string Event(int nc, int id, const std::string& rest) {
  return "{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + std::to_string(id) + "\"" + rest + "}";
}

// The first accept is answered with the login, the second one ends Connected. The status is
// checked at each stage, so a step taken too early shows up as well as one that is missing.
TEST_F(DirectRoad, ConnectAnnouncesItselfAndTheHandshakeEndsConnected) {
  shared_ptr<NC_QdrSession> session = Connect("127.0.0.1", agent_.port());
  const int id = Id(session);
  ASSERT_TRUE(agent_.Accept());
  const Bytes announcement = agent_.Read(22);
  // Read takes raw bytes, so the length is part of them: 0x0014 is 20, for the command word (2),
  // "Chrome" with its NUL (7) and 11 zero bytes. The literal is split before "Chrome" because C is
  // a hex digit and would be drawn into the \x00 escape. The explicit 22 is needed as the text
  // holds zeros.
  EXPECT_EQ(announcement, Bytes("\x14\x00\x5A\x00" "Chrome\0" "\0\0\0\0\0\0\0\0\0\0\0", 22));
  // Registered as a session, its reads started.
  ASSERT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));
  EXPECT_EQ(session->status(), korvath::kSessionConnecting);

  // The name has to come before the accept that ends Connected, since event 4 is built with what
  // the agent has said by then.
  agent_.SendFrame(direct_test::NameResponsePacket("PUPIL-7"));
  agent_.SendFrame(AcceptPacket(false));
  // ReadFrame gives the packet without its two length bytes, so the command word is at offset 0.
  const Bytes login = agent_.ReadFrame();
  ASSERT_EQ(login.size(), 37u);
  EXPECT_EQ(direct_test::U16(login, 0), 0x0051u);
  EXPECT_EQ(session->status(), korvath::kSessionAuthenticating);

  agent_.SendFrame(AcceptPacket(false));
  EXPECT_EQ(agent_.ReadCommands(5), (std::vector<unsigned>{0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8}));
  EXPECT_TRUE(browser_.WaitFor(Event(4, id,
                                     ",\"Data\":{\"Connected\":\"1\",\"Name\":\"PUPIL-7\",\"IPAddress\":\"127.0.0.1\","
                                     "\"UserName\":\"\",\"ProductCode\":\"\"}")));
  EXPECT_EQ(session->status(), korvath::kSessionConnected);
}

// The flag in the accept does not change the answer to the first one, which is still the login
// 0x0051. On the second it holds the session back after 0x0003, and the third completes the
// connection although its flag is still set.
TEST_F(DirectRoad, AStudentWhoMustConfirmGetsOnlyTheSelectUntilTheNextAccept) {
  shared_ptr<NC_QdrSession> session = ConnectToAgent();
  agent_.SendFrame(AcceptPacket(true));
  EXPECT_EQ(agent_.ReadCommands(1), std::vector<unsigned>{0x0051});
  agent_.SendFrame(AcceptPacket(true));
  EXPECT_EQ(agent_.ReadCommands(1), std::vector<unsigned>{0x0003});
  EXPECT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionAwaitingUserAcknowledgement; }));
  // Event 4 belongs to Connected only. Waiting for the status first makes this a check of the
  // waiting state and not of a moment before the accept was handled.
  EXPECT_TRUE(browser_.EventsOf(4, Id(session)).empty());
  agent_.SendFrame(AcceptPacket(true));
  // The 0x0003 already sent while waiting is sent again as the first of the five.
  EXPECT_EQ(agent_.ReadCommands(5), (std::vector<unsigned>{0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8}));
  EXPECT_TRUE(WaitUntil([&] { return browser_.EventsOf(4, Id(session)).size() == 1; }));
}

// A new user logs on at a connected student: the agent accepts again (straight away, or
// once the user has confirmed), the session is Connected again and asks for the five
// answers again, and the page hears of it with what the agent now says of itself.
TEST_F(DirectRoad, EveryAcceptThatEndsConnectedPostsEventFourAgain) {
  const struct {
    const char* name;
    bool mustConfirm;
  } rows[] = {{"accepted at once", false}, {"confirmed by the user", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    direct_test::StudentAgent agent;
    shared_ptr<NC_QdrSession> session = Handshake(agent);
    const int id = Id(session);
    const auto connected = [&](const std::string& name, const std::string& user) {
      return Event(4, id, ",\"Data\":{\"Connected\":\"1\",\"Name\":\"" + name +
                              "\",\"IPAddress\":\"127.0.0.1\",\"UserName\":\"" + user +
                              "\",\"ProductCode\":\"\"}");
    };
    // Handshake's own event must be in before the next accept is sent, as the full list compared
    // below starts with it. Its name and user are empty.
    ASSERT_TRUE(WaitUntil([&] { return browser_.EventsOf(4, id).size() == 1; }));

    for (const char* user : {"ann", "ben"}) {
      SCOPED_TRACE(user);
      agent.SendFrame(direct_test::NameResponsePacket("PUPIL-7"));
      agent.SendFrame(student_peer::ConfigPacket(user));
      agent.SendFrame(AcceptPacket(row.mustConfirm));
      if (row.mustConfirm) {
        // A session that has been connected before is not asked to log in again: the reply starts
        // with 0x0003, not with 0x0051.
        EXPECT_EQ(agent.ReadCommands(1), std::vector<unsigned>{0x0003});
        EXPECT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionAwaitingUserAcknowledgement; }));
        agent.SendFrame(AcceptPacket(true));
      }
      EXPECT_EQ(agent.ReadCommands(5), (std::vector<unsigned>{0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8}));
      EXPECT_TRUE(browser_.WaitFor(connected("PUPIL-7", user)));
    }
    // Comparing the whole list also proves that the accept which only led to the wait for the user
    // posted nothing: three events for three times Connected.
    EXPECT_EQ(browser_.EventsOf(4, id),
              (std::vector<std::string>{connected("", ""), connected("PUPIL-7", "ann"), connected("PUPIL-7", "ben")}));

    // Once the page has closed the session, an accept that still arrives is not reported.
    session->MarkClosedByPage();
    agent.SendFrame(AcceptPacket(false));
    // The session still answers the agent in full; only the report to the page is held back.
    EXPECT_EQ(agent.ReadCommands(5).size(), 5u);
    // The accept is handled to its end on the loop of the reads once that loop turns again.
    const auto turned = std::make_shared<std::promise<void>>();
    // The five commands can reach the agent before the accept's handler has returned, so reading
    // them is not enough to prove that no event follows. The callback shares ownership of the
    // promise, which stays valid even if the wait below times out and the test returns first.
    session->SessionLoop().PostWork(pp::CompletionCallback([turned](int32_t) { turned->set_value(); }));
    ASSERT_EQ(turned->get_future().wait_for(std::chrono::milliseconds(direct_test::kWaitMs)),
              std::future_status::ready);
    EXPECT_EQ(browser_.EventsOf(4, id).size(), 3u);
    EXPECT_TRUE(browser_.EventsOf(100, id).empty());
    session->disconnect();
  }
}

TEST_F(DirectRoad, RejectCodesBecomeEventsAndUnregisterTheSession) {
  struct Case {
    unsigned reason;
    korvath::SessionStatus status;
  };
  // Only reason 5 has a status of its own here; 2 and 23 both end as Rejected. The event carries
  // the reason itself, so the page can still tell them apart.
  const Case cases[] = {{2, korvath::kSessionRejected}, {5, korvath::kSessionAuthenticationFailed},
                        {23, korvath::kSessionRejected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    direct_test::StudentAgent agent;
    shared_ptr<NC_QdrSession> session = Connect("127.0.0.1", agent.port());
    const int id = Id(session);
    ASSERT_TRUE(agent.Accept());
    ASSERT_EQ(agent.Read(22).size(), 22u);
    // Seeing the reads run first makes the -1 awaited below an effect of the reject, not the state
    // of a session whose reads had not started.
    ASSERT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));
    agent.SendFrame(RejectPacket(c.reason));
    EXPECT_TRUE(browser_.WaitFor(Event(5, id, ",\"Data\":\"" + std::to_string(c.reason) + "\"")));
    EXPECT_TRUE(WaitUntil([&] { return ReadState(id) == -1; }));
    EXPECT_EQ(session->status(), c.status);
    // Closed and released: the agent sees the end, the list forgets it.
    EXPECT_TRUE(agent.PeerClosed());
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
    EXPECT_TRUE(AllIdle());
    // The close that follows a reject is not reported as a socket error on top of event 5.
    EXPECT_TRUE(browser_.EventsOf(100, id).empty());
    // Work for a rejected session is dropped.
    manager_->SendMsgOfType(id, 4, 1);
    manager_->SendMsgOfType(id, 42);
    // Both items must have been dealt with before the count below can show that they caused no
    // second event.
    EXPECT_TRUE(AllIdle());
    EXPECT_EQ(browser_.EventsOf(5, id).size(), 1u);
  }
}

// -102 is PP_ERROR_CONNECTION_REFUSED. The failure goes to the page as event 3, not 100, and the
// controller hears of a disconnect without a socket error before it.
TEST_F(DirectRoad, ARefusedConnectPostsEventThreeWithTheErrorAndReleasesTheSession) {
  shared_ptr<NC_QdrSession> session = Connect("127.0.0.1", direct_test::ClosedPort());
  const int id = Id(session);
  EXPECT_TRUE(browser_.WaitFor(Event(3, id, ",\"Data\":\"-102\"")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(ReadState(id), -1);
  // The status is left where the attempt stood; a refused connect does not turn it into
  // Disconnected.
  EXPECT_EQ(session->status(), korvath::kSessionConnecting);
  EXPECT_EQ(controller_.reports(), std::vector<std::string>{"disconnected " + std::to_string(id)});
}

TEST_F(DirectRoad, AnAddressThatIsNotFourOctetsIsRefusedWithoutATry) {
  // Misread, each of these would still name a loopback address.
  const char* addresses[] = {"127.0.0", "127.0.0.300", "127.0.0.x1", ""};
  // For example, 300 cut to 8 bits is 44, which would make the second address 127.0.0.44. The
  // error is -106, PP_ERROR_ADDRESS_INVALID.
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    shared_ptr<NC_QdrSession> session = Connect(address, agent_.port());
    EXPECT_TRUE(browser_.WaitFor(Event(3, Id(session), ",\"Data\":\"-106\"")));
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(Id(session)); }));
  }
  EXPECT_TRUE(AllIdle());
  // Looked at only after all the sessions are gone, so a late connection attempt would have been
  // noticed.
  EXPECT_FALSE(agent_.Knocked());
}

TEST_F(DirectRoad, WithoutAPortTheSessionConnectsTo5405) {
  direct_test::StudentAgent agent(0, 5405);
  // The agent reports the port it really got; if that is another one, the default cannot be tested
  // here.
  if (agent.port() != 5405) GTEST_SKIP() << "port 5405 is in use on this machine";
  shared_ptr<NC_QdrSession> session = Connect("127.0.0.1", 0);
  EXPECT_TRUE(agent.Accept());
  EXPECT_EQ(agent.Read(22).size(), 22u);
}

// With an agent on port 40000 the session is given 105536, whose low 16 bits are 40000 again. It
// has to fail with the error of a bad address instead of reaching the agent.
TEST_F(DirectRoad, APortOutsideTheRangeIsRefused) {
  // Cut to 16 bits it would be the agent's port.
  shared_ptr<NC_QdrSession> wrapped = Connect("127.0.0.1", agent_.port() + 65536);
  EXPECT_TRUE(browser_.WaitFor(Event(3, Id(wrapped), ",\"Data\":\"-106\"")));
}

TEST_F(DirectRoad, FramesUpTo2048BytesAreReadAndALongerOneEndsTheSessionWithOneSocketError) {
  shared_ptr<NC_QdrSession> session = ConnectToAgent();
  const int id = Id(session);
  // A JSON message of exactly 2048 bytes: 4 header bytes, the text, its NUL.
  const std::string text = "{\"k\":\"" + std::string(2043 - 8, 'v') + "\"}";
  // The key, quotes and braces take 8 characters, so the text is 2043 long, and 4 + 2043 + 1 makes
  // 2048, the longest frame that is read.
  const Bytes json = direct_test::JsonPacket(text);
  ASSERT_EQ(json.size(), 2048u);
  agent_.SendFrame(json);
  EXPECT_TRUE(browser_.WaitFor(Event(235, id, ",\"Data\":" + text)));

  // 2049 announced: reported once, closed and released like any broken connection.
  agent_.Send(Bytes("\x01\x08", 2) + Bytes(2049, 'x') + direct_test::Frame(direct_test::JsonPacket("{\"after\":1}")));
  // -103 is PP_ERROR_CONNECTION_ABORTED: the socket itself has not failed, the session gives up
  // the stream because the next frame's start can no longer be relied on.
  EXPECT_TRUE(browser_.WaitFor(Event(100, id, ",\"Data\":{\"SocketError\":\"-103\",\"AdditionalError\":\"0\"}")));
  EXPECT_TRUE(agent_.PeerClosed());
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(browser_.EventsOf(100, id).size(), 1u);
  // Still only the 2048-byte message: the well-formed frame behind the long one was not delivered.
  EXPECT_EQ(browser_.EventsOf(235, id).size(), 1u);
  EXPECT_EQ(session->status(), korvath::kSessionDisconnected);
}

TEST_F(DirectRoad, AFrameSplitOverManyWritesIsDeliveredOnceWhole) {
  shared_ptr<NC_QdrSession> session = ConnectToAgent();
  const int id = Id(session);
  const std::string text = "{\"split\":\"abcdefghijklmnopqrstuvwxyz0123456789\"}";
  const Bytes frame = direct_test::Frame(direct_test::JsonPacket(text)) + direct_test::Frame(direct_test::JsonPacket("[1]"));
  // The length bytes one by one, then the rest in pieces of 5.
  for (size_t at = 0; at < frame.size();) {
    // The first frame is 55 bytes long (2 + 4 + 48 + 1), so the piece that starts at 52 carries
    // its last three bytes together with both length bytes of the second frame.
    const size_t piece = at < 2 ? 1 : 5;
    agent_.Send(frame.substr(at, piece));
    at += piece;
  }
  // Frames are handled in order, so once the second message is out the first must be too, and the
  // list below is final.
  EXPECT_TRUE(browser_.WaitFor(Event(235, id, ",\"Data\":[1]")));
  EXPECT_EQ(browser_.EventsOf(235, id), (std::vector<std::string>{Event(235, id, ",\"Data\":" + text),
                                                                  Event(235, id, ",\"Data\":[1]")}));
}

TEST_F(DirectRoad, AResetConnectionPostsEvent100AndTheSessionIsTakenDown) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int id = Id(session);
  agent_.Reset();
  EXPECT_TRUE(browser_.WaitFor(
      Event(100, id, ",\"Data\":{\"SocketError\":\"-101\",\"AdditionalError\":\"0\"}")));
  // The controller queues the disconnect; the disconnect unregisters and drops the session.
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_EQ(ReadState(id), -1);
  EXPECT_EQ(session->status(), korvath::kSessionDisconnected);
  // The order matters: the socket error is reported first, and the disconnect it leads to comes
  // second. -101 is PP_ERROR_CONNECTION_RESET.
  EXPECT_EQ(controller_.reports(), (std::vector<std::string>{"socket error " + std::to_string(id) + " -101 0",
                                                            "disconnected " + std::to_string(id)}));
  EXPECT_TRUE(AllIdle());
}

// An orderly close gives -100, PP_ERROR_CONNECTION_CLOSED, where the reset above gives -101. The
// takedown is the same, and must not add a second event.
TEST_F(DirectRoad, AStudentThatHangsUpIsReportedAsClosed) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int id = Id(session);
  agent_.Close();
  EXPECT_TRUE(browser_.WaitFor(
      Event(100, id, ",\"Data\":{\"SocketError\":\"-100\",\"AdditionalError\":\"0\"}")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(browser_.EventsOf(100, id).size(), 1u);
}

TEST_F(DirectRoad, AWorkItemWritesItsPacketAsOneFrame) {
  shared_ptr<NC_QdrSession> session = Handshake();
  // The last argument changes only the second word of the packet: 0x0806 for 1 and 0x0002 for 0,
  // low byte first.
  manager_->SendMsgOfType(Id(session), 4, 1);
  EXPECT_EQ(agent_.ReadFrame(), Bytes("\x07\x00\x06\x08\x00\x00", 6));
  manager_->SendMsgOfType(Id(session), 4, 0);
  EXPECT_EQ(agent_.ReadFrame(), Bytes("\x07\x00\x02\x00\x00\x00", 6));
  // The packet can arrive before the work item has finished, so the thread's release is awaited.
  // TokenInfo must still succeed, which shows that the item left the session registered.
  EXPECT_TRUE(WaitUntil([&] {
    ConnectTokenInfo info;
    return manager_->TokenInfo(Id(session), &info) && info.m_pNaclThread == nullptr;
  }));
}

// Two threads write to one session while this one reads. Bytes of one frame inside another would
// upset the length of that frame and of those after it, and the packets read would match neither
// pattern.
TEST_F(DirectRoad, FramesFromSeveralThreadsNeverInterleave) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int rounds = 300;
  std::thread commands([&] {
    for (int i = 0; i < rounds; ++i) session->LockScreen(true);
  });
  std::thread keepAlives([&] {
    for (int i = 0; i < rounds; ++i) session->tickle();
  });
  int locks = 0, tickles = 0, other = 0;
  // Only counts inside the loop: leaving the test here with the threads not yet joined would end
  // the whole program through std::terminate.
  for (int i = 0; i < 2 * rounds; ++i) {
    const Bytes packet = agent_.ReadFrame();
    if (packet == Bytes("\x07\x00\x06\x08\x00\x00", 6)) {
      ++locks;
    } else if (packet == Bytes("\x7F\x80", 2)) {
      ++tickles;
    } else {
      ++other;
    }
  }
  commands.join();
  keepAlives.join();
  EXPECT_EQ(locks, rounds);
  EXPECT_EQ(tickles, rounds);
  EXPECT_EQ(other, 0);
}

TEST_F(DirectRoad, AWriteThatFailsIsReportedOnceAndTakesTheSessionDown) {
  // A student that stops reading: the writes stall, and the one that makes no
  // progress within its limit fails.
  direct_test::StudentAgent frozen(4096);
  direct_test::SocketTimeouts limits(0, 20);
  shared_ptr<NC_QdrSession> session = Handshake(frozen);
  const int id = Id(session);
  // JSON messages until the connection takes no more: then the queue stays
  // full and the write at its head stalls.
  boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
  // Each text is 20004 bytes, so a few messages fill the queue.
  values->setTaggedVal(korvath::tagText, "[\"" + std::string(20 * 1000, 'm') + "\"]");
  // Each round fills the queue to 256 KiB and waits for it to fall below 64 KiB. While the
  // connection still takes bytes that happens and the next round follows; once it is full, the
  // stalled write fails and ConnectionEnded ends both loops. The limit of 1000 rounds stops a test
  // whose writes never stall.
  for (int round = 0; round < 1000 && !session->ConnectionEnded(); ++round) {
    while (session->QueuedBytes() < (256u << 10) && !session->ConnectionEnded()) session->jsonMessage(values);
    ASSERT_TRUE(WaitUntil([&] { return session->ConnectionEnded() || session->QueuedBytes() < (64u << 10); }));
  }
  EXPECT_TRUE(browser_.WaitFor(Event(100, id, ",\"Data\":{\"SocketError\":\"-105\",\"AdditionalError\":\"0\"}")));
  // The listener queues the disconnect; the disconnect releases the session.
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
  EXPECT_TRUE(AllIdle());
  // One failure, one report, although more messages were queued behind the write that failed. -105
  // is PP_ERROR_CONNECTION_TIMEDOUT.
  EXPECT_EQ(controller_.reports(), (std::vector<std::string>{"socket error " + std::to_string(id) + " -105 0",
                                                            "disconnected " + std::to_string(id)}));
  EXPECT_EQ(browser_.EventsOf(100, id).size(), 1u);
  EXPECT_EQ(session->status(), korvath::kSessionDisconnected);
  // What was still waiting to be written is given up with the session.
  EXPECT_EQ(session->QueuedBytes(), 0u);
  EXPECT_TRUE(frozen.PeerClosed());
}

TEST_F(DirectRoad, ASessionDroppedWhileItsReadIsPendingGoesQuietly) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int id = Id(session);
  // A weak pointer lets the test see the session's end without delaying it. The manager's entry,
  // the list's entry and the local pointer are all given up before the wait.
  boost::weak_ptr<NC_QdrSession> weak = session;
  manager_->RemoveTokenList(id);
  list_->RemoveSession(id);
  session.reset();
  // A read completion may still hold it for a moment.
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
  // The pending read ends with the socket; its chain gives its load back.
  EXPECT_TRUE(AllIdle());
  // The agent may be writing to a closed connection here; what counts is that neither the message
  // nor the drop itself reaches the page.
  agent_.SendFrame(direct_test::JsonPacket("[2]"));
  EXPECT_TRUE(browser_.EventsOf(235, id).empty());
  EXPECT_TRUE(browser_.EventsOf(100, id).empty());
}

TEST_F(DirectRoad, ReceivedPacketsBecomePageEvents) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int id = Id(session);
  agent_.SendFrame(direct_test::SysInfoPacket(1200));
  agent_.SendFrame(direct_test::SOSPacket("Ann", "Help \"me\""));
  // An empty name leaves the Name key out of event 80 altogether.
  agent_.SendFrame(direct_test::SOSPacket("", "No name"));
  // This one, without a message, and the bare word 0x004B after it give a single event between
  // them: 81, with no data.
  agent_.SendFrame(direct_test::SOSPacket("Bob", ""));
  agent_.SendFrame(Bytes("\x4B\x00", 2));
  agent_.SendFrame(direct_test::WebPluginPacket(3, 77, "http://example.test/", "Title"));
  // Without an address nothing is posted, so only one event 71 is expected. An empty JSON text
  // does post, with "" as its data.
  agent_.SendFrame(direct_test::WebPluginPacket(3, 77, "", "No address"));
  agent_.SendFrame(direct_test::JsonPacket(""));
  agent_.SendFrame(direct_test::JsonPacket("[3]"));  // the last one: everything before it was handled
  ASSERT_TRUE(browser_.WaitFor(Event(235, id, ",\"Data\":[3]")));
  std::vector<std::string> seen;
  // Collects by event number, so the comparison proves the order within a number, not across
  // numbers.
  for (int nc : {12, 80, 81, 71, 235}) {
    for (const std::string& event : browser_.EventsOf(nc, id)) seen.push_back(event);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      Event(12, id, ",\"Data\":{\"Platform\":\"1200\"}"),
                      Event(80, id, ",\"Data\":{\"Name\":\"Ann\",\"Message\":\"Help \\\"me\\\"\"}"),
                      Event(80, id, ",\"Data\":{\"Message\":\"No name\"}"),
                      Event(81, id, ""),
                      Event(71, id,
                            ",\"Data\":{\"CMD\":\"3\",\"HWND\":\"77\",\"URL\":\"http://example.test/\","
                            "\"Title\":\"Title\"}"),
                      Event(235, id, ",\"Data\":\"\""),
                      Event(235, id, ",\"Data\":[3]"),
                  }));
}

// A system-information packet too short for its kind (the command word, part of the
// platform, the platform without its version text) says nothing: no NC 12 with the platform
// of an earlier one. A whole one still posts.
TEST_F(DirectRoad, ASystemInformationPacketTooShortPostsNothing) {
  shared_ptr<NC_QdrSession> session = Handshake();
  const int id = Id(session);
  const Bytes whole = direct_test::SysInfoPacket(1200);
  agent_.SendFrame(whole);
  for (size_t length : {2, 3, 4}) agent_.SendFrame(whole.substr(0, length));
  agent_.SendFrame(direct_test::JsonPacket("[1]"));  // everything before it was handled
  ASSERT_TRUE(browser_.WaitFor(Event(235, id, ",\"Data\":[1]")));
  EXPECT_EQ(browser_.EventsOf(12, id), std::vector<std::string>{Event(12, id, ",\"Data\":{\"Platform\":\"1200\"}")});

  // Shows that the short packets did not upset the session: the next whole one is read and posts
  // its own platform.
  agent_.SendFrame(direct_test::SysInfoPacket(3));
  ASSERT_TRUE(browser_.WaitFor(Event(12, id, ",\"Data\":{\"Platform\":\"3\"}")));
  EXPECT_EQ(browser_.EventsOf(12, id).size(), 2u);
}

// The null first argument leaves the session without a way to the page. The reject must still set
// the status and end the reads.
TEST_F(DirectRoad, ASessionWithoutAMessageControllerPostsNothingButStillWorks) {
  shared_ptr<NC_QdrSession> session = list_->CreateNewSession(nullptr, false, &controller_);
  session->setTaggedVal(korvath::tagAddress, std::string("127.0.0.1"));
  session->setTaggedVal(korvath::tagPort, agent_.port());
  // The address and port are read from the session's tags, so they are set before the connect is
  // started.
  manager_->ActivateConnect(Id(session));
  ASSERT_TRUE(agent_.Accept());
  ASSERT_EQ(agent_.Read(22).size(), 22u);
  agent_.SendFrame(RejectPacket(5));
  EXPECT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionAuthenticationFailed; }));
  EXPECT_TRUE(WaitUntil([&] { return ReadState(Id(session)) == -1; }));
  EXPECT_TRUE(browser_.posts().empty());
}

}  // namespace
