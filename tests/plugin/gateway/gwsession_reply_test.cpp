// What each conversation makes of the gateway's replies, fed straight to the
// session (no socket): events, state, the announcements, and hostile input.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/gateway/gwsession_test_support.h"
#include "support/session_list_category.h"

namespace {

using boost::shared_ptr;
using gw_test::Event;
using gw_test::Reply;

// Records what a session tells its controller.
class Listener : public ZA_ZUdazoveRarovuvo {
 public:
  // Ignored, so that the reports hold just the calls these tests check.
  void OnCommandProcessed(int, int) override {}
  void OnDisconnected(int id) override { reports.push_back("disconnected " + std::to_string(id)); }
  void OnSocketError(int id, int error, int extra) override {
    reports.push_back("socket error " + std::to_string(id) + " " + std::to_string(error) + " " +
                      std::to_string(extra));
  }
  void OnAnnounceClient(const std::string& address, int token) override {
    reports.push_back("announce " + address + " " + std::to_string(token));
  }
  // One listener serves all sessions of a test, which is why each entry carries the session's id.
  // The entries stay in the order of the calls.
  std::vector<std::string> reports;
};

// Names the operation that Session calls on a new session. kStudent calls none and leaves the
// session as the list made it.
enum Mode { kStudent, kBrowse, kPublish, kSchools, kClasses, kStudents, kTeachers };

// Sessions made by the session list, never connected: the mode operations
// find no thread manager, so they only set the mode.
class GatewayReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, korvath::CDataObject::create(korvath::CObject::Null, ""),
                                     korvath::PerformFacilitator()));
    // The module keeps working with this browser object, so browser_ is declared before module_
    // and is destroyed after it.
    ASSERT_TRUE(module_.InternalInit(&browser_));
    instance_.reset(module_.CreateInstance(9));
    messages_.reset(new MessageController(instance_.get(), 9));
    list_ = DA_Dividodo::create(9, korvath::CObject::Null, "");
    ASSERT_TRUE(list_);
    // Without a thread manager the mode operations start no connection. This must be in place
    // before the first call to Session.
    QLNaclThreadFactory::m_pThreadManager = nullptr;
  }
  void TearDown() override {
    // The pointer is global and other tests need it back. TearDown also runs when an ASSERT in
    // SetUp has failed; saved_ was filled at construction, so the right value returns even then.
    QLNaclThreadFactory::m_pThreadManager = saved_;
    // The list goes before the core stops and while the listener and the message controller, which
    // its sessions were given, still exist.
    list_.reset();
    korvath::core::stop();
  }

  shared_ptr<NC_QdrGatewaySession> Session(Mode mode) {
    shared_ptr<NC_QdrGatewaySession> session =
        boost::dynamic_pointer_cast<NC_QdrGatewaySession>(list_->CreateNewSession(messages_.get(), true, &listener_));
    if (!session) return session;
    // Set before the mode is chosen. The open reply's event shows this address as IPAddress, while
    // a failure event leaves Gateway empty because no connection was made.
    session->setTaggedVal(korvath::tagGateway, std::string("127.0.0.9"));
    switch (mode) {
      case kStudent: break;
      case kBrowse: session->ActivateGatewayBrowse(); break;
      case kPublish: session->PublishRoom(); break;
      case kSchools: session->GetSchools(); break;
      case kClasses: session->GetClasses(); break;
      case kStudents: session->GetStudents(); break;
      case kTeachers: session->GetTeachers(); break;
    }
    return session;
  }

  static void Feed(const shared_ptr<NC_QdrGatewaySession>& session, const std::string& message) {
    // Exactly the message's bytes: a read past them is caught by AddressSanitizer.
    std::vector<char> bytes(message.begin(), message.end());
    // An empty message is passed as a null pointer with length 0, a case the cut messages below
    // reach. The session handles the data within this call, so tests look at posts and reports
    // right after Feed without waiting.
    session->HandleClientData(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  }

  // The token is the number by which events and listener reports name the session.
  static int Id(const shared_ptr<NC_QdrGatewaySession>& session) { return static_cast<int>(session->token()); }

  std::vector<std::string> Posts() { return browser_.posts(); }

  direct_test::RecordingBrowser browser_;
  direct_test::PageModule module_;
  std::unique_ptr<pp::Instance> instance_;
  std::unique_ptr<MessageController> messages_;
  test_support::KeptSessionCategory keptCategory_;
  shared_ptr<DA_Dividodo> list_;
  Listener listener_;
  // Initialised when the fixture is built, which is before SetUp clears the pointer.
  QLNaclThreadManager* const saved_ = QLNaclThreadFactory::m_pThreadManager;
};

// ---- browse ----

TEST_F(GatewayReplies, ABrowseListKeepsClientsWithAnAddressAndEndsTheConversation) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  // PC2 has an empty address and is left out of the list. There is no MORE line, so this one reply
  // completes the list and the event follows at once.
  Feed(session, Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=>10.0.0.5\n"
                      "CLIENT_NAME=PC2\nCLIENT_IP_ADDRESS=\n"));
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(
                         60, Id(session), ",\"Data\":[{\"ClientName\":\"PC1\",\"IPAddress\":\"10.0.0.5\"}]")});
}

TEST_F(GatewayReplies, ABrowseListContinuesOverRepliesUntilNoMoreFollow) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  // MORE=1 holds the event back, and the line ends are CR LF here to show that no CR gets into a
  // name or an address.
  Feed(session, Reply("CMD=BROWSE_REPLY\r\nMORE=1\r\nCLIENT_NAME=PC1\r\nCLIENT_IP_ADDRESS=10.0.0.5\r\n"));
  EXPECT_TRUE(Posts().empty());
  // MORE=0 counts like a missing MORE line and ends the list. The quotes in the name must come out
  // escaped, or the event would not be valid JSON.
  Feed(session, Reply("CMD=BROWSE_REPLY\nMORE=0\nCLIENT_NAME=Ann \"A\"\nCLIENT_IP_ADDRESS=>10.0.0.6\n"));
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(60, Id(session),
                                                    ",\"Data\":[{\"ClientName\":\"PC1\",\"IPAddress\":\"10.0.0.5\"},"
                                                    "{\"ClientName\":\"Ann \\\"A\\\"\",\"IPAddress\":\"10.0.0.6\"}]")});
}

TEST_F(GatewayReplies, ABrowseListCutsEachNameAndAddressLikeAStudentsOwn) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  const std::string name(5000, 'n');
  const std::string address(5000, '1');
  // Name and address are each cut to 256 characters, so 5000 characters of either give an entry
  // with the first 256. The client is kept, not dropped.
  Feed(session, Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=" + name + "\nCLIENT_IP_ADDRESS=" + address + "\n"));
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(60, Id(session),
                                                    ",\"Data\":[{\"ClientName\":\"" + name.substr(0, 256) +
                                                        "\",\"IPAddress\":\"" + address.substr(0, 256) + "\"}]")});
}

TEST_F(GatewayReplies, ABrowseReadsKeysOnlyAtTheStartOfALine) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  // FAILED_REASON=7 stands inside a name and must not turn the reply into a failure.
  // OLD_CLIENT_NAME contains CLIENT_NAME but does not start with it, so the second address belongs
  // to no client: it adds no entry and does not replace 10.0.0.5.
  Feed(session, Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=PC FAILED_REASON=7\nCLIENT_IP_ADDRESS=10.0.0.5\n"
                      "OLD_CLIENT_NAME=ghost\nCLIENT_IP_ADDRESS=10.0.0.9\n"));
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(60, Id(session),
                                                    ",\"Data\":[{\"ClientName\":\"PC FAILED_REASON=7\","
                                                    "\"IPAddress\":\"10.0.0.5\"}]")});
}

TEST_F(GatewayReplies, ABrowseReplyOfNamesWithoutAddressesIsReadInOnePass) {
  // A reply without a Content-Length line is as long as what was received. Searching to its
  // end for each name's address would outlast the test's time limit many times over; one
  // pass takes a moment.
  std::string body = "CMD=BROWSE_REPLY\nCLIENT_NAME=PC0\nCLIENT_IP_ADDRESS=10.0.0.1\n";
  // This gives about 195,000 names without an address. The count starts at 1 because PC0, the one
  // client with an address, is already in the body.
  for (int i = 1; body.size() < 4000000; ++i) body += "CLIENT_NAME=PC" + std::to_string(i) + "\n";
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  Feed(session, "HTTP/1.1 200 OK\r\n\r\n" + body);
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(
                         60, Id(session), ",\"Data\":[{\"ClientName\":\"PC0\",\"IPAddress\":\"10.0.0.1\"}]")});
}

TEST_F(GatewayReplies, AnEmptyBrowseListHasEmptyData) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  Feed(session, Reply("CMD=BROWSE_REPLY\n"));
  // A browse without clients has an empty string as Data, whereas a directory table without rows
  // gives an empty array.
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(60, Id(session), ",\"Data\":\"\"")});
}

TEST_F(GatewayReplies, ABrowseFailureIsEventNineAndTheBrowseGoesOn) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  // A reason other than 0 makes the reply a failure, and the client in it is not kept: PC1 appears
  // once in the list below, from the second reply. A reason of 0 is no failure.
  Feed(session, Reply("CMD=BROWSE_REPLY\nFAILED_REASON=7\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=10.0.0.5\n"));
  Feed(session, Reply("CMD=BROWSE_REPLY\nFAILED_REASON=0\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=10.0.0.5\n"));
  // The gateway's address is known once the session has connected; it has not here.
  EXPECT_EQ(Posts(), (std::vector<std::string>{
                       Event(9, Id(session), ",\"Data\":{\"Gateway\":\"\",\"Failure\":\"7\"}"),
                       Event(60, Id(session), ",\"Data\":[{\"ClientName\":\"PC1\",\"IPAddress\":\"10.0.0.5\"}]")}));
}

TEST_F(GatewayReplies, ABrowseLooksOnlyAtBrowseRepliesAndHangUps) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  // Each of these five messages has an effect in some other conversation. In a browse even the
  // open reply leaves the session in its initial state and posts nothing.
  Feed(session, Reply("CMD=OPEN_REPLY\n"));
  Feed(session, Reply("CMD=CONNECT_REPLY\nRESULT=4\n"));
  Feed(session, Reply("CMD=ACK\n"));
  Feed(session, Reply("CMD=GETSCHOOLS_REPLY\nCOLUMNS=A\nx\n"));
  Feed(session, gw_test::Frame("LEN=1\nCID=1\nCRC=0\nDATA=a\n"));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(session->status(), korvath::kSessionInitializing);
  Feed(session, Reply("CMD=HANGUP\n"));
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(30, Id(session), "")});
}

// ---- directory queries ----

TEST_F(GatewayReplies, EachDirectoryReplyBecomesItsListEvent) {
  struct Case {
    Mode mode;
    const char* reply;
    int nc;
  };
  const Case cases[] = {{kSchools, "GETSCHOOLS_REPLY", 121},
                        {kClasses, "GETCLASSES_REPLY", 122},
                        {kStudents, "GETSTUDENTS_REPLY", 123},
                        {kTeachers, "GETTEACHERS_REPLY", 124}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nc);
    shared_ptr<NC_QdrGatewaySession> session = Session(c.mode);
    // Posts pile up over the rows of the table, so each row counts from where the last one ended.
    const size_t before = Posts().size();
    // The space after the comma in COLUMNS is dropped, but the one in "Maths 1" stays. The empty
    // line ends the table, so the "Lost" row does not appear.
    Feed(session, Reply(std::string("CMD=") + c.reply + "\nCOLUMNS=Name, Id\nMaths 1\t17\nArt\t18\n\nLost\t19\n"));
    ASSERT_EQ(Posts().size(), before + 1);
    EXPECT_EQ(Posts().back(), Event(c.nc, Id(session),
                                     ",\"Data\":[{\"Name\":\"Maths 1\",\"Id\":\"17\"},{\"Name\":\"Art\",\"Id\":\"18\"}]"));
  }
}

TEST_F(GatewayReplies, DirectoryTablesOfOddShapes) {
  struct Case {
    const char* body;
    const char* data;
  };
  // Every body still has to give exactly one event. In the case without columns the two empty
  // objects are the CMD line and the "A" line, both taken as rows whose values have no names.
  const Case cases[] = {
      // Columns and no rows.
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=Name,Id\n", "[]"},
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=Name,Id\n\nA\t1\n", "[]"},
      // More values than names, and fewer: paired up to the shorter.
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=Name,Id\nA\t1\textra\nB\n", "[{\"Name\":\"A\",\"Id\":\"1\"},{\"Name\":\"B\"}]"},
      // A trailing tab gives an empty last value.
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=Name,Id\nA\t\n", "[{\"Name\":\"A\",\"Id\":\"\"}]"},
      // CR LF lines: the CR goes with the escaping.
      {"CMD=GETCLASSES_REPLY\r\nCOLUMNS=Name,Id\r\nA\t1\r\n\r\n", "[{\"Name\":\"A\",\"Id\":\"1\"}]"},
      // No columns: rows from the body start, without names.
      {"CMD=GETCLASSES_REPLY\nA\t1\n", "[{},{}]"},
      // A last row without a line end.
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=N\nA", "[{\"N\":\"A\"}]"},
      // Names that need escaping stay valid JSON.
      {"CMD=GETCLASSES_REPLY\nCOLUMNS=a\"b,c\\d\nx\ty\n", "[{\"a\\\"b\":\"x\",\"c\\\\d\":\"y\"}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    shared_ptr<NC_QdrGatewaySession> session = Session(kClasses);
    const size_t before = Posts().size();
    Feed(session, Reply(c.body));
    ASSERT_EQ(Posts().size(), before + 1);
    EXPECT_EQ(Posts().back(), Event(122, Id(session), std::string(",\"Data\":") + c.data));
  }
}

TEST_F(GatewayReplies, AnOpenReplyConnectsAndNamesTheConversation) {
  struct Case {
    Mode mode;
    const char* member;
  };
  // A student connection adds no member of its own, and the other conversations add one that tells
  // the page which of them has opened.
  const Case cases[] = {{kStudent, ""},
                        {kPublish, ",\"PublishRoom\":\"1\""},
                        {kSchools, ",\"GetSchools\":\"1\""},
                        {kClasses, ",\"GetClasses\":\"1\""},
                        {kStudents, ",\"GetStudents\":\"1\""},
                        {kTeachers, ",\"GetTeachers\":\"1\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    shared_ptr<NC_QdrGatewaySession> session = Session(c.mode);
    Feed(session, Reply("CMD=OPEN_REPLY\n"));
    EXPECT_EQ(session->status(), korvath::kSessionConnected);
    // The event is put together as text, so the member of the conversation has to come last, after
    // the address.
    EXPECT_EQ(Posts().back(), Event(4, Id(session), std::string(",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.9\"") +
                                                        c.member + "}"));
    // Only a student connection counts as an active client connection.
    EXPECT_EQ(session->isActiveClientConnection(), c.mode == kStudent);
    EXPECT_EQ(session->isClientConnection(), c.mode == kStudent);
  }
}

// ---- the student connection ----

TEST_F(GatewayReplies, AConnectReplyGivesTheConnectionIdAndNameOrAFailure) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kStudent);
  Feed(session, Reply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n"));
  // The id and the name are stored in the session and no event is posted. A successful connect
  // reply is silent towards the page.
  EXPECT_EQ(session->GatewayConnectionId(), 12);
  EXPECT_EQ(session->getTaggedVal(korvath::tagClientName, ""), "PC7");
  EXPECT_TRUE(Posts().empty());

  // An empty name keeps the one known; an absent id keeps the one known.
  Feed(session, Reply("CMD=CONNECT_REPLY\nRESULT=0\nCLIENT_NAME=\n"));
  EXPECT_EQ(session->GatewayConnectionId(), 12);
  EXPECT_EQ(session->getTaggedVal(korvath::tagClientName, ""), "PC7");

  struct Case {
    const char* body;
    const char* failure;
  };
  // The event carries FAILED_REASON, or 0 if there is none. A missing RESULT counts as a refusal,
  // and so does one too large for a 32-bit int; it must not pass for 0, which means success.
  const Case cases[] = {{"CMD=CONNECT_REPLY\nRESULT=3\nFAILED_REASON=5\n", "5"},
                        {"CMD=CONNECT_REPLY\nFAILED_REASON=8\n", "8"},
                        {"CMD=CONNECT_REPLY\nRESULT=1\n", "0"},
                        {"CMD=CONNECT_REPLY\nRESULT=99999999999\nCONNECTION_ID=4\n", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each refusal ends its session: a fresh one for each case.
    shared_ptr<NC_QdrGatewaySession> refused = Session(kStudent);
    const size_t before = Posts().size();
    Feed(refused, Reply(c.body));
    EXPECT_EQ(Posts().size(), before + 1);
    EXPECT_EQ(Posts().back(),
              Event(9, Id(refused), std::string(",\"Data\":{\"Gateway\":\"\",\"Failure\":\"") + c.failure + "\"}"));
    EXPECT_EQ(listener_.reports.back(), "disconnected " + std::to_string(Id(refused)));
    EXPECT_EQ(refused->status(), korvath::kSessionDisconnected);
    // After the refusal the session is over, so a hang-up, which would otherwise be event 30, adds
    // nothing.
    Feed(refused, Reply("CMD=HANGUP\n"));
    EXPECT_EQ(Posts().size(), before + 1);
  }
  // The refusals were other sessions' and leave this one as it was. Its status also shows that a
  // connect reply does not make a session connected; the open reply does that.
  EXPECT_EQ(session->GatewayConnectionId(), 12);
  EXPECT_EQ(session->status(), korvath::kSessionInitializing);
}

TEST_F(GatewayReplies, AHangUpIsEventThirtyAndAnAckEndsTheWaitForOne) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kStudent);
  Feed(session, Reply("CMD=OPEN_REPLY\n"));
  session->tickle();  // no socket: nothing is written, but the acknowledgement is awaited
  EXPECT_TRUE(session->TickleOutstanding());
  // "ACKNOWLEDGED" contains "ACK", which is enough to clear the wait.
  Feed(session, Reply("CMD=ACKNOWLEDGED\n"));  // the tests are substring tests
  EXPECT_FALSE(session->TickleOutstanding());
  const size_t before = Posts().size();
  Feed(session, Reply("CMD=HANGUP\n"));
  EXPECT_EQ(Posts().back(), Event(30, Id(session), ""));
  // The conversation is over: the session ends, and nothing more is heard of it.
  EXPECT_EQ(session->status(), korvath::kSessionDisconnected);
  EXPECT_EQ(listener_.reports.back(), "disconnected " + std::to_string(Id(session)));
  Feed(session, Reply("CMD=HANGUP\n"));
  Feed(session, Reply("CMD=CONNECT_REPLY\nRESULT=3\n"));
  // Just the first hang-up was posted. The refused connect reply would have been event 9 in a live
  // session.
  EXPECT_EQ(Posts().size(), before + 1);
}

// ---- announcements ----

TEST_F(GatewayReplies, APublishedRoomHearsOfAnnouncedStudents) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  // The three payloads are one with the right first bytes, one whose first byte differs and one
  // that is too short. The lengths are given explicitly because the bytes include a zero, at which
  // a plain literal would end.
  const std::vector<std::string> coded =
      oracle::yencode({std::string("\xB9\x00\x01\x02", 4), std::string("\xB8\x00\x01\x02", 4), std::string("\xB9", 1)});
  ASSERT_EQ(coded.size(), 3u);
  // The FROM line is passed with its own line end, so a caller can choose LF or CR LF. The length
  // is passed apart from the data so that the two can disagree.
  auto broadcast = [](const std::string& from, int len, const std::string& data) {
    return Reply("CMD=BROADCASTDATA\n" + from + "LEN=" + std::to_string(len) + "\nDATA=" + data + "\n");
  };
  shared_ptr<NC_QdrGatewaySession> room = Session(kPublish);
  const std::string id = std::to_string(Id(room));
  Feed(room, broadcast("FROM=Student/>10.1.2.3\n", 4, coded[0]));
  // The CR must not become part of the address: the report reads 10.1.2.4.
  Feed(room, broadcast("FROM=Student/>10.1.2.4\r\n", 4, coded[0]));
  // Not announcements: wrong first bytes, too short, a length that does not
  // match, no "/>", nothing behind it, no data.
  Feed(room, broadcast("FROM=Student/>10.1.2.9\n", 4, coded[1]));
  Feed(room, broadcast("FROM=Student/>10.1.2.9\n", 1, coded[2]));
  Feed(room, broadcast("FROM=Student/>10.1.2.9\n", 5, coded[0]));
  Feed(room, broadcast("FROM=Student 10.1.2.9\n", 4, coded[0]));
  Feed(room, broadcast("FROM=Student/>\n", 4, coded[0]));
  Feed(room, Reply("CMD=BROADCASTDATA\nFROM=x/>10.1.2.9\nLEN=4\n"));
  EXPECT_EQ(listener_.reports, (std::vector<std::string>{"announce 10.1.2.3 " + id, "announce 10.1.2.4 " + id}));

  // Outside a published room a broadcast means nothing.
  for (Mode mode : {kStudent, kBrowse, kSchools}) {
    // The same well-formed broadcast that was reported above, so what makes the difference is the
    // conversation.
    Feed(Session(mode), broadcast("FROM=Student/>10.1.2.3\n", 4, coded[0]));
  }
  EXPECT_EQ(listener_.reports.size(), 2u);
  EXPECT_TRUE(Posts().empty());
}

TEST_F(GatewayReplies, APublishedRoomIgnoresFrames) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  const std::string frame = gw_test::PythonFrame(direct_test::JsonPacket("[1]"));
  // An empty frame would make the check on the published room pass without testing anything.
  ASSERT_FALSE(frame.empty());
  Feed(Session(kPublish), frame);
  EXPECT_TRUE(Posts().empty());
  shared_ptr<NC_QdrGatewaySession> student = Session(kStudent);
  // The counterpart to the published room: the same frame gives event 235 here, which shows that
  // the frame itself is good.
  Feed(student, frame);
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(235, Id(student), ",\"Data\":[1]")});
}

// What a student sends as JSON through the gateway reaches the page parsed and written
// again: no white space, one value per name.
TEST_F(GatewayReplies, AStudentsJsonArrivesCompact) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  // The name "b" comes twice and the later value wins, so 1 is lost. The names come out in sorted
  // order, "a" before "b", and the tab in the string stays an escape.
  const std::string frame =
      gw_test::PythonFrame(direct_test::JsonPacket("{ \"b\" : 1,\n\t\"a\" : [ 2 ] , \"b\" : \"x\\ty\" }"));
  ASSERT_FALSE(frame.empty());
  shared_ptr<NC_QdrGatewaySession> student = Session(kStudent);
  Feed(student, frame);
  EXPECT_EQ(Posts(), std::vector<std::string>{Event(235, Id(student), ",\"Data\":{\"a\":[2],\"b\":\"x\\ty\"}")});
}

// ---- hostile input ----

// Every cut and many byte changes of well-formed messages, in every
// conversation: nothing may crash or read past the message, and whatever is
// posted is valid JSON.
TEST_F(GatewayReplies, SpoiledMessagesNeverHurt) {
  const std::vector<std::string> seeds = {
      Reply("CMD=BROWSE_REPLY\nMORE=1\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=>10.0.0.5\nCLIENT_NAME=B\n"),
      Reply("CMD=GETSTUDENTS_REPLY\nCOLUMNS=Name,Id\nA\t1\nB\t2\n"),
      Reply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n"),
      Reply("CMD=BROADCASTDATA\nFROM=x/>10.1.2.3\nLEN=2\nDATA=\xE3*\n"),
      Reply("CMD=OPEN_REPLY\n"),
      gw_test::Frame("LEN=3\nCID=1\nCRC=3403398717\nDATA=\x8B\x8C\x8D\n"),
  };
  // A fixed start value gives the same changes on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The product wraps at 32 bits, which is well defined for an unsigned type. The shift drops the
  // low bits, which repeat after short periods in a generator of this kind.
  auto random = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  int fed = 0;
  for (Mode mode : {kStudent, kBrowse, kPublish, kSchools}) {
    // One session takes all messages of its mode, so each spoiled message also meets whatever
    // state the earlier ones left behind.
    shared_ptr<NC_QdrGatewaySession> session = Session(mode);
    for (const std::string& message : seeds) {
      // The cuts run from the empty message to the whole one, both included.
      for (size_t cut = 0; cut <= message.size(); ++cut) {
        Feed(session, message.substr(0, cut));
        ++fed;
      }
      for (int round = 0; round < 150; ++round) {
        std::string spoiled = message;
        for (int changes = 1 + random() % 3; changes > 0; --changes) {
          const size_t at = random() % spoiled.size();
          // Nine characters that can upset the reading of lines, numbers and addresses, and one
          // random byte. Picking from them hits the syntax far more often than random bytes alone
          // would. Each round changes one to three places, which may coincide.
          const char pick[] = {'\0', '\n', '\r', '=', '9', '-', '\t', '>', '/', static_cast<char>(random())};
          spoiled[at] = pick[random() % sizeof(pick)];
        }
        Feed(session, spoiled);
        ++fed;
      }
    }
  }
  // Guards against loops that do next to nothing: four modes, six messages and 150 rounds already
  // make 3600 calls, without the cuts.
  EXPECT_GT(fed, 3000);
  for (const std::string& post : Posts()) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Bytes from a spoiled message can end up in an event, so each post is parsed as a whole. A
    // failure prints the post.
    EXPECT_TRUE(reader->parse(post.data(), post.data() + post.size(), &value, &errors)) << post;
  }
}

TEST_F(GatewayReplies, ABrowseListHasABound) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kBrowse);
  std::string clients;
  for (int i = 0; i < 2000; ++i) clients += "CLIENT_NAME=" + std::string(200, 'n') + "\nCLIENT_IP_ADDRESS=127.0.0.1\n";
  // One client takes 241 bytes, so each reply brings 482,000 bytes of clients and the five
  // together about 2.4 million. MORE=1 makes the session go on collecting.
  for (int reply = 0; reply < 5; ++reply) Feed(session, Reply("CMD=BROWSE_REPLY\nMORE=1\n" + clients));
  // A reply without clients and without MORE ends the list, and what was collected is posted.
  Feed(session, Reply("CMD=BROWSE_REPLY\n"));
  ASSERT_EQ(Posts().size(), 1u);
  // The extra 100 bytes leave room for the rest of the event around the list.
  EXPECT_LE(Posts()[0].size(), NC_QdrGatewaySession::kMaxClientListBytes + 100);
  // The list must be filled up towards its bound and then cut short, not thrown away when it grows
  // too large.
  EXPECT_GT(Posts()[0].size(), NC_QdrGatewaySession::kMaxClientListBytes / 2);
}

TEST_F(GatewayReplies, AModeIsSetOnceAndTheSessionNeverSendsAnAnnouncement) {
  shared_ptr<NC_QdrGatewaySession> session = Session(kSchools);
  // The session is already a schools query, so neither this call nor the next may change it. The
  // event below still names GetSchools.
  session->PublishRoom();
  session->ActivateGatewayBrowse();
  Feed(session, Reply("CMD=OPEN_REPLY\n"));
  EXPECT_EQ(Posts().back(), Event(4, Id(session), ",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.9\","
                                                  "\"GetSchools\":\"1\"}"));
  EXPECT_TRUE(session->IsGatewayConnection());
  // Without a socket nothing is written and nothing fails.
  EXPECT_EQ(session->send("abc", 3, false), -1);
  // A length of 0 succeeds even without a socket, while real data gives -1.
  EXPECT_EQ(session->send("abc", 0, false), 0);
  // The last two calls have no result to compare; it is enough that they return on a session
  // without a connection.
  session->SendNCCallMsg();
  session->poll();
}

}  // namespace
