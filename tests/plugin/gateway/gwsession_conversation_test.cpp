// Browsing, the directory queries and publishing the teacher's room against a
// gateway on 127.0.0.1: the requests it reads and what its replies bring.

#include <string>
#include <utility>
#include <vector>

#include "plugin/gateway/gwsession_test_support.h"

namespace {

using boost::shared_ptr;
using gw_test::Event;
using gw_test::GatewayRoad;
using gw_test::WaitUntil;
using gw_test::WireMessage;

// The order of the entries counts when two of these lists are compared, so a request with the
// right keys in another order fails, as does one with a key too many or too few.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Each test sets values on a session, starts one conversation over a real connection and then
// plays the gateway by hand. The session works in the background, so results are waited for
// instead of being read at once.
class GatewayConversation : public GatewayRoad {
 protected:
  // Starts the conversation and reads its first request.
  WireMessage Start(const shared_ptr<NC_QdrGatewaySession>& session, int (NC_QdrGatewaySession::*mode)()) {
    EXPECT_EQ(((*session).*mode)(), 0);
    EXPECT_TRUE(gateway_.Accept());
    WireMessage request = gateway_.ReadMessage();
    EXPECT_TRUE(request.ok);
    // The expected header is built from the size of the body that was read, so a header that goes
    // with another length fails here.
    EXPECT_EQ(request.header, RequestHeader("127.0.0.1", request.body.size()));
    EXPECT_TRUE(Reading(Id(session)));
    return request;
  }

  // The conversation has ended: the session is gone and its connection closed.
  void ExpectEnded(int id) {
    // The session leaves the list some time after the last reply, so this waits for it. The lookup
    // goes by number, because the caller may still hold the session itself.
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
    EXPECT_TRUE(gateway_.SeesClose());
    EXPECT_TRUE(AllIdle());
    // The whole list of reports is compared, so this helper suits a test in which one session
    // ended and nothing else was reported. The directory test runs many sessions in turn and
    // therefore checks each end itself.
    EXPECT_EQ(controller_.reports(), std::vector<std::string>{"disconnected " + std::to_string(id)});
  }

  // The expected GSK value is worked out by Python, independently of the plugin. Tests that
  // compare it skip themselves when python3 is absent.
  std::string Key() { return gw_test::PythonSecurityKey(password()); }
};

TEST_F(GatewayConversation, BrowsingListsTheMachinesAndEnds) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  // Both values must be set before Start, since the request leaves as soon as the browse is
  // activated. They come back as MATCH_NAME and CSPEC.
  session->setTaggedVal(korvath::tagBrowsePrefix, std::string("PC"));
  session->setTaggedVal(korvath::tagBrowseRoom, std::string("Room 4"));
  const WireMessage request = Start(session, &NC_QdrGatewaySession::ActivateGatewayBrowse);
  EXPECT_EQ(request.Pairs(), (Pairs{{"CMD", "CTL_BROWSE"},
                                    {"MATCH_NAME", "PC"},
                                    {"CSPEC", "Room 4"},
                                    {"REQHOSTNAME", "1"},
                                    {"GSK", Key()},
                                    {"CONTEXT", "NCS"},
                                    {"CTLTYPE", "8"},
                                    {"APPTYPE", "0"}}));
  // A browse never becomes Connected: no keep-alive, whatever the timer does.
  list_->pollSessions();
  list_->tickleSessions();
  list_->tickleSessions();
  EXPECT_TRUE(gateway_.Quiet(50));

  // The two replies arrive in one piece.
  gateway_.Send(gw_test::Reply("CMD=BROWSE_REPLY\nMORE=1\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=>127.0.0.5\n") +
                gw_test::Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=PC2\nCLIENT_IP_ADDRESS=127.0.0.6\n"));
  const int id = Id(session);
  EXPECT_TRUE(browser_.WaitFor(Event(60, id,
                                     ",\"Data\":[{\"ClientName\":\"PC1\",\"IPAddress\":\"127.0.0.5\"},"
                                     "{\"ClientName\":\"PC2\",\"IPAddress\":\"127.0.0.6\"}]")));
  ExpectEnded(id);
  // Neither the first, unfinished reply nor the end of the session may post an event of its own.
  EXPECT_EQ(browser_.posts().size(), 1u);
}

TEST_F(GatewayConversation, ABrowseWithoutPrefixOrRoom) {
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  const WireMessage request = Start(session, &NC_QdrGatewaySession::ActivateGatewayBrowse);
  // An unset prefix is still sent, with an empty value, while an unset room leaves its key out.
  // That makes seven pairs where the full browse has eight. The key's value is not compared, so
  // this test runs without Python.
  EXPECT_EQ(request.Value("MATCH_NAME"), "");
  EXPECT_EQ(request.Value("CSPEC"), "<absent>");
  EXPECT_EQ(request.Pairs().size(), 7u);
}

TEST_F(GatewayConversation, EachDirectoryQueryAsksAndListsOnce) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  // One row holds the values set on the session, the pairs the request must then have, the member
  // that event 4 names, and the reply with the number of its list event.
  struct Case {
    int (NC_QdrGatewaySession::*mode)();
    const char* user;
    const char* email;
    int classId;
    const char* school;
    Pairs request;  // without the key
    const char* member;
    const char* reply;
    int nc;
  };
  // Several rows set more than the query may send: GetSchools has a user, an email, a class and a
  // school and sends none of them. GetClasses sends the user if there is one, else the email, else
  // neither. An empty string or a class id of 0 leaves its key out.
  const Case cases[] = {
      {&NC_QdrGatewaySession::GetSchools, "ann", "a@b", 3, "North", {{"CMD", "CTL_GETSCHOOLS"}, {"TSV", "1"}},
       "GetSchools", "GETSCHOOLS_REPLY", 121},
      {&NC_QdrGatewaySession::GetClasses, "ann", "a@b", 0, "", {{"CMD", "CTL_GETCLASSES"}, {"TSV", "1"}, {"USER", "ann"}},
       "GetClasses", "GETCLASSES_REPLY", 122},
      {&NC_QdrGatewaySession::GetClasses, "", "a@b", 0, "", {{"CMD", "CTL_GETCLASSES"}, {"TSV", "1"}, {"EMAIL", "a@b"}},
       "GetClasses", "GETCLASSES_REPLY", 122},
      {&NC_QdrGatewaySession::GetClasses, "", "", 0, "", {{"CMD", "CTL_GETCLASSES"}, {"TSV", "1"}}, "GetClasses",
       "GETCLASSES_REPLY", 122},
      {&NC_QdrGatewaySession::GetStudents, "ann", "", 42, "", {{"CMD", "CTL_GETSTUDENTS"}, {"TSV", "1"}, {"CLASSID", "42"}},
       "GetStudents", "GETSTUDENTS_REPLY", 123},
      {&NC_QdrGatewaySession::GetStudents, "", "", 0, "", {{"CMD", "CTL_GETSTUDENTS"}, {"TSV", "1"}}, "GetStudents",
       "GETSTUDENTS_REPLY", 123},
      {&NC_QdrGatewaySession::GetTeachers, "ann", "", 0, "North",
       {{"CMD", "CTL_GETTEACHERS"}, {"TSV", "1"}, {"USER", "ann"}, {"SCHOOL", "North"}}, "GetTeachers",
       "GETTEACHERS_REPLY", 124},
      {&NC_QdrGatewaySession::GetTeachers, "", "", 0, "North",
       {{"CMD", "CTL_GETTEACHERS"}, {"TSV", "1"}, {"SCHOOL", "North"}}, "GetTeachers", "GETTEACHERS_REPLY", 124},
  };
  const std::string key = Key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    shared_ptr<NC_QdrGatewaySession> session = NewSession();
    session->setTaggedVal(korvath::tagUser, std::string(c.user));
    session->setTaggedVal(korvath::tagEmail, std::string(c.email));
    session->setTaggedVal(korvath::tagCLASSID, c.classId);
    session->setTaggedVal(korvath::tagSchool, std::string(c.school));
    const int id = Id(session);
    const WireMessage request = Start(session, c.mode);
    Pairs expected = c.request;
    // GSK closes each of these requests, so it is added last; the comparison depends on the order.
    expected.push_back({"GSK", key});
    EXPECT_EQ(request.Pairs(), expected);

    gateway_.SendReply("CMD=OPEN_REPLY\n");
    EXPECT_TRUE(browser_.WaitFor(Event(4, id,
                                       std::string(",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.1\",\"") +
                                           c.member + "\":\"1\"}")));
    // The COLUMNS line names the values of the tab-separated rows, and the empty line ends the
    // table. The row "A", "1" thus becomes Name "A" and Id "1".
    gateway_.SendReply(std::string("CMD=") + c.reply + "\nCOLUMNS=Name,Id\nA\t1\nB\t2\n\n");
    EXPECT_TRUE(browser_.WaitFor(Event(
        c.nc, id, ",\"Data\":[{\"Name\":\"A\",\"Id\":\"1\"},{\"Name\":\"B\",\"Id\":\"2\"}]")));
    EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(id); }));
    EXPECT_TRUE(gateway_.SeesClose());
    // The browser keeps the posts of all rows of the table, so the count is taken for this
    // session's id.
    EXPECT_EQ(browser_.EventsOf(c.nc, id).size(), 1u);
  }
  EXPECT_TRUE(AllIdle());
}

TEST_F(GatewayConversation, APublishedRoomStaysOpenAndConnectsAnnouncedStudents) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  session->setTaggedVal(korvath::tagRoom, std::string("Lab 2"));
  const int id = Id(session);
  // Start does not fit here, because publishing sends three messages in a row before any reply.
  // They are read in the order they must arrive: OPEN, PUBLISHSERVICE, STATUS.
  EXPECT_EQ(session->PublishRoom(), 0);
  ASSERT_TRUE(gateway_.Accept());
  const WireMessage open = gateway_.ReadMessage();
  const WireMessage publish = gateway_.ReadMessage();
  const WireMessage status = gateway_.ReadMessage();
  for (const WireMessage* request : {&open, &publish, &status}) {
    EXPECT_EQ(request->header, RequestHeader("127.0.0.1", request->body.size()));
  }
  EXPECT_EQ(open.Pairs(), (Pairs{{"CMD", "OPEN"},
                                 {"CLIENT_VERSION", "1.0"},
                                 {"PROTOCOL_VER", "1.1"},
                                 {"CLIENT_NAME", "Ms Lind"},
                                 {"APPTYPE", "0"},
                                 {"HOSTNAME", "teacher-pc"},
                                 {"GSK", Key()}}));
  EXPECT_EQ(publish.Pairs(), (Pairs{{"CMD", "PUBLISHSERVICE"},
                                    {"TYPE", "Tutor"},
                                    {"Name", "Ms Lind"},
                                    {"CSPEC", "Lab 2"},
                                    {"MODE", "publish"}}));
  // The room set above appears twice, as CSPEC in the publish request and as CHANNEL here.
  EXPECT_EQ(status.Pairs(), (Pairs{{"CMD", "STATUS"}, {"REQUESTING_HELP", "0"}, {"CHANNEL", "Lab 2"}}));
  ASSERT_TRUE(Reading(id));

  gateway_.SendReply("CMD=OPEN_REPLY\n");
  EXPECT_TRUE(browser_.WaitFor(
      Event(4, id, ",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.1\",\"PublishRoom\":\"1\"}")));
  EXPECT_FALSE(session->isActiveClientConnection());

  // Connected: the keep-alive runs.
  list_->pollSessions();
  list_->tickleSessions();
  // The plain POLL comes from pollSessions and the one with ACK=1 from tickleSessions. The same
  // calls send nothing during a browse.
  EXPECT_EQ(gateway_.ReadMessage().body, "CMD=POLL\n");
  EXPECT_EQ(gateway_.ReadMessage().body, "CMD=POLL\nACK=1\n");

  // A frame means nothing here; an announcement reaches the controller; the
  // acknowledgement keeps the room open.
  gateway_.Send(gw_test::Frame("LEN=3\nCID=1\nCRC=3403398717\nDATA=\x8B\x8C\x8D\n"));
  gateway_.SendReply("CMD=BROADCASTDATA\nFROM=<Student name=\"P\"/>127.0.0.9\nLEN=2\nDATA=\xE3*\n");
  gateway_.SendReply("CMD=ACK\n");
  // The acknowledgement was sent last on this connection. Once it has taken effect, the frame and
  // the announcement before it have been dealt with too, so the reports can be read without
  // another wait.
  EXPECT_TRUE(WaitUntil([&] { return !session->TickleOutstanding(); }));
  EXPECT_EQ(controller_.reports(), std::vector<std::string>{"announce 127.0.0.9 " + std::to_string(id)});
  list_->tickleSessions();
  EXPECT_EQ(gateway_.ReadMessage().body, "CMD=POLL\nACK=1\n");
  EXPECT_TRUE(list_->FindSession(id));
  // The single post is event 4 from the open reply. The frame, the announcement and the
  // acknowledgement post nothing to the page.
  EXPECT_EQ(browser_.posts().size(), 1u);
}

TEST_F(GatewayConversation, ABrowseFailureLeavesTheSessionToThePage) {
  shared_ptr<NC_QdrGatewaySession> session = NewSession();
  const int id = Id(session);
  Start(session, &NC_QdrGatewaySession::ActivateGatewayBrowse);
  gateway_.SendReply("CMD=BROWSE_REPLY\nFAILED_REASON=3\n");
  // The gateway's address is filled in because this session did connect.
  EXPECT_TRUE(browser_.WaitFor(Event(9, id, ",\"Data\":{\"Gateway\":\"127.0.0.1\",\"Failure\":\"3\"}")));
  EXPECT_TRUE(gateway_.Quiet(50));
  // A failure differs from a finished list here: the session stays until the page sends its close
  // message, and only then does the disconnect report follow.
  EXPECT_TRUE(list_->FindSession(id));
  // The page closes it.
  manager_->SendMsgOfType(id, 42);
  ExpectEnded(id);
}

}  // namespace
