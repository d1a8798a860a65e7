// The controller's gateway commands against a classroom gateway on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/token.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/gateway/NC_QDRGatewaySession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/loopback_namespace.h"
#include "support/fake_gateway.h"
#include "support/loopback_listener.h"
#include "support/python_oracle.h"

namespace controller_test {
namespace {

using fake_gateway::FakeGateway;
using fake_gateway::Message;
using fake_gateway::Reply;

class ControllerGatewayTest : public ControllerTest {
 protected:
  std::string Spec(const FakeGateway& gateway, const std::string& more = "") {
    return "{\"Gateway\":\"127.0.0.1\",\"Port\":" + std::to_string(gateway.port()) + ",\"Password\":\"pw\"" + more +
           "}";
  }

  bool WaitUntilRemoved(int id) {
    return test_support::WaitUntil([&] { return !controller().m_sessionManager->FindSession(id); });
  }

  // A gateway that answers a room's opening, and nothing else.
  static std::string AnswerOpen(const Message& m) {
    return m.Has("CMD=OPEN") ? Reply("CMD=OPEN_REPLY\n") : std::string();
  }

  // Closes the session and has its id given to the next session made, while every other id
  // of the kind is held: that session (open until the test closes it), or empty.
  boost::shared_ptr<NC_QdrSession> CloseAndPassItsIdOn(int id) {
    FreeIdsHeld held(static_cast<unsigned>(id) >> 16);
    Send("closeSession:" + std::to_string(id));
    if (!WaitUntilRemoved(id)) return boost::shared_ptr<NC_QdrSession>();
    boost::shared_ptr<NC_QdrSession> other =
        controller().m_sessionManager->CreateNewSession(controller().m_messageController, true, &controller());
    if (!other || static_cast<int>(other->token()) != id) return boost::shared_ptr<NC_QdrSession>();
    return other;
  }

  // Publishes the room on the gateway: the room session's id once the gateway has opened
  // it, else 0.
  int PublishOpenedRoom(const FakeGateway& gateway, const std::string& room) {
    const size_t from = browser_.posts().size();
    Send("publishRoom:" + Spec(gateway, ",\"Room\":\"" + room + "\""));
    Event created;
    if (!browser_.WaitForNc(1, &created, from)) return 0;
    const bool opened =
        browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == created.id; }, nullptr, from);
    return opened ? created.id : 0;
  }
};

// The gateway's answer to a directory query: a table with two columns and two rows.
std::string DirectoryAnswer(const Message& m) {
  for (const char* query : {"SCHOOLS", "CLASSES", "STUDENTS", "TEACHERS"}) {
    if (m.Has(std::string("CMD=CTL_GET") + query)) {
      return Reply(std::string("CMD=GET") + query + "_REPLY\nCOLUMNS=Name, Id\nNorth\t1\nSouth\t2\n\n");
    }
  }
  return "";
}

struct DirectoryCase {
  const char* command;
  const char* extra;
  const char* request;
  const char* line;
  int nc;
};

TEST_F(ControllerGatewayTest, DirectoryQueriesPostTheGatewaysTableAndEnd) {
  Start();
  FakeGateway gateway(DirectoryAnswer);
  const DirectoryCase cases[] = {
      {"getSchools", "", "CMD=CTL_GETSCHOOLS", "TSV=1", 121},
      {"getClasses", ",\"USER\":\"t1\"", "CMD=CTL_GETCLASSES", "USER=t1", 122},
      {"getStudents", ",\"CLASSID\":\"42\"", "CMD=CTL_GETSTUDENTS", "CLASSID=42", 123},
      {"getTeachers", ",\"SCHOOL\":\"s:1\"", "CMD=CTL_GETTEACHERS", "SCHOOL=s:1", 124},
  };
  for (const DirectoryCase& c : cases) {
    const size_t from = browser_.posts().size();
    Send(std::string(c.command) + ":" + Spec(gateway, c.extra));
    Message request;
    ASSERT_TRUE(gateway.WaitForLine(c.request, &request)) << c.command;
    EXPECT_TRUE(request.Has(c.line)) << request.body;
    Event table;
    ASSERT_TRUE(browser_.WaitForNc(c.nc, &table, from)) << c.command;
    ASSERT_TRUE(table.value["Data"].isArray()) << table.text;
    ASSERT_EQ(table.value["Data"].size(), 2u);
    EXPECT_EQ(table.value["Data"][0]["Name"].asString(), "North");
    EXPECT_EQ(table.value["Data"][1]["Id"].asString(), "2");
    // No session announcement: the table is the only event of the conversation.
    for (size_t i = from; i < browser_.posts().size(); ++i) {
      const Event event = ParseEvent(browser_.posts()[i]);
      if (event.id == table.id) {
        EXPECT_EQ(event.nc, c.nc) << event.text;
      }
    }
    EXPECT_TRUE(gateway.WaitForClose(request.connection)) << c.command;
    EXPECT_TRUE(WaitUntilRemoved(table.id)) << c.command;
  }
}

TEST_F(ControllerGatewayTest, BrowseAnnouncesTheSessionWithItsTextAndPostsTheClients) {
  Start();
  FakeGateway gateway([](const Message& m) {
    if (!m.Has("CMD=CTL_BROWSE")) return std::string();
    return Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=pc1\nCLIENT_IP_ADDRESS=>10.0.0.5\nCLIENT_NAME=pc2\nCLIENT_IP_ADDRESS=\n");
  });
  const std::string spec = Spec(gateway, ",\"BrowsePrefix\":\"pc\"");
  Send("browseGateway:" + spec);
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  EXPECT_EQ(created.value["Data"].asString(), spec);
  Message request;
  ASSERT_TRUE(gateway.WaitForLine("CMD=CTL_BROWSE", &request));
  EXPECT_TRUE(request.Has("MATCH_NAME=pc"));
  Event list;
  ASSERT_TRUE(browser_.WaitForNc(60, &list));
  EXPECT_EQ(list.id, created.id);
  ASSERT_TRUE(list.value["Data"].isArray()) << list.text;
  ASSERT_EQ(list.value["Data"].size(), 1u);
  EXPECT_EQ(list.value["Data"][0]["ClientName"].asString(), "pc1");
  EXPECT_EQ(list.value["Data"][0]["IPAddress"].asString(), "10.0.0.5");
  EXPECT_TRUE(WaitUntilRemoved(created.id));
}

TEST_F(ControllerGatewayTest, APublishedRoomConnectsTheStudentsTheGatewayAnnounces) {
  // A student announces itself: an announcement packet (0xB9), yEnc-coded in a broadcast.
  const std::vector<std::string> announcement = oracle::yencode({std::string("\xB9\x00\x00\x00", 4)});
  if (announcement.size() != 1) GTEST_SKIP() << "python3 is not available";
  Start("{\"OperatorName\":\"Ms T\"}");
  FakeGateway gateway([](const Message& m) {
    if (m.Has("CMD=OPEN")) return Reply("CMD=OPEN_REPLY\n");
    return std::string();
  });
  Send("publishRoom:" + Spec(gateway, ",\"Room\":\"r1\""));
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  EXPECT_EQ(created.value["Data"].asString(), "{\"gateway\":\"127.0.0.1\",\"room\":\"r1\",\"publishRoom\":\"1\"}");
  ASSERT_TRUE(gateway.WaitForLine("CMD=PUBLISHSERVICE"));
  Event open;
  ASSERT_TRUE(browser_.WaitForNc(4, &open));
  EXPECT_EQ(open.value["Data"]["PublishRoom"].asString(), "1");

  const size_t from = browser_.posts().size();
  gateway.SendTo(0, Reply("CMD=BROADCASTDATA\nFROM=pc7/>127.0.0.1\nLEN=4\nDATA=" + announcement[0] + "\n"));
  Event announced;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 1 && e.id != created.id; }, &announced, from));
  EXPECT_EQ(announced.value["Data"].asString(),
            "{\"gateway\":\"127.0.0.1\",\"ipAddress\":\"127.0.0.1\",\"autoConnect\":\"1\"}");
  // The new session asks the same gateway for the student.
  Message connect;
  ASSERT_TRUE(gateway.WaitForLine("CMD=CTL_CONNECT", &connect));
  EXPECT_TRUE(connect.Has("CLIENT_IP_ADDRESS=>127.0.0.1"));
  EXPECT_NE(connect.connection, 0);
  boost::shared_ptr<NC_QdrSession> student = controller().m_sessionManager->FindSession(announced.id);
  ASSERT_TRUE(student);
  EXPECT_EQ(student->getTaggedVal(korvath::tagPassword, std::string()), "pw");
  EXPECT_EQ(student->getTaggedVal(korvath::tagPort, 0), gateway.port());

  // A second published room ends the first.
  Send("publishRoom:" + Spec(gateway, ",\"Room\":\"r2\""));
  EXPECT_TRUE(gateway.WaitForClose(0));
  EXPECT_TRUE(WaitUntilRemoved(created.id));
}

// A published room keeps one live session per announced student: 30 announcements of one
// address give one NC 1 and one session, another address gets its own, and once the first
// session has ended the next announcement opens a new one. The students' sessions ask the
// same gateway, which never answers them, so they stay connecting.
TEST_F(ControllerGatewayTest, RepeatedAnnouncementsOfOneStudentOpenOneSession) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const std::vector<std::string> announcement = oracle::yencode({std::string("\xB9\x00\x00\x00", 4)});
  if (announcement.size() != 1) GTEST_SKIP() << "python3 is not available";
  Start();
  FakeGateway gateway(AnswerOpen);
  ASSERT_NE(PublishOpenedRoom(gateway, "r1"), 0);

  const auto announce = [&](const std::string& address) {
    gateway.SendTo(0, Reply("CMD=BROADCASTDATA\nFROM=pc/>" + address + "\nLEN=4\nDATA=" + announcement[0] + "\n"));
  };
  const auto started = [](const std::string& address) {
    return "{\"gateway\":\"127.0.0.1\",\"ipAddress\":\"" + address + "\",\"autoConnect\":\"1\"}";
  };
  // The ids of the NC 1 events for `address` posted since `from`.
  const auto opened = [&](const std::string& address, size_t from) {
    std::vector<int> ids;
    const std::vector<std::string> posts = browser_.posts();
    for (size_t i = from; i < posts.size(); ++i) {
      const Event event = ParseEvent(posts[i]);
      if (event.nc == 1 && event.value["Data"].asString() == started(address)) ids.push_back(event.id);
    }
    return ids;
  };
  const auto sessionsFor = [&](const std::string& address) {
    std::vector<unsigned int> ids;
    controller().m_sessionManager->getSessions(ids);
    int count = 0;
    for (unsigned int id : ids) {
      boost::shared_ptr<NC_QdrSession> s = controller().m_sessionManager->FindSession(static_cast<int>(id));
      if (s && s->getTaggedVal(korvath::tagAddress, std::string()) == address) ++count;
    }
    return count;
  };
  // Announcements are handled in the order they came: the last one marks the end of a batch.
  const auto waitForOpened = [&](const std::string& address, size_t from) {
    return browser_.WaitForEvent(
        [&](const Event& e) { return e.nc == 1 && e.value["Data"].asString() == started(address); }, nullptr, from);
  };

  const size_t from = browser_.posts().size();
  for (int i = 0; i < 30; ++i) announce("127.0.0.2");
  announce("127.0.0.3");
  ASSERT_TRUE(waitForOpened("127.0.0.3", from));
  const std::vector<int> first = opened("127.0.0.2", from);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(opened("127.0.0.3", from).size(), 1u);
  EXPECT_EQ(sessionsFor("127.0.0.2"), 1);
  EXPECT_EQ(sessionsFor("127.0.0.3"), 1);

  // The page closes the first student's session once it is registered; then the student
  // announces itself again.
  ASSERT_TRUE(gateway.WaitForLine("CLIENT_IP_ADDRESS=>127.0.0.2"));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    ConnectTokenInfo info;
    return QLNaclThreadFactory::m_pThreadManager->TokenInfo(first[0], &info);
  }));
  Send("closeSession:" + std::to_string(first[0]));
  ASSERT_TRUE(WaitUntilRemoved(first[0]));
  const size_t again = browser_.posts().size();
  announce("127.0.0.2");
  announce("127.0.0.3");  // still live: nothing new
  announce("127.0.0.4");
  ASSERT_TRUE(waitForOpened("127.0.0.4", again));
  const std::vector<int> second = opened("127.0.0.2", again);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(opened("127.0.0.3", again).empty());
  EXPECT_EQ(sessionsFor("127.0.0.2"), 1);
  EXPECT_EQ(sessionsFor("127.0.0.3"), 1);
}

// The new session takes the announcing gateway's address, password and port; a port of 0
// is not passed on, so the session's own default applies. The new sessions connect to
// 127.0.0.1, hence the namespace; something listens on both ports, for a session whose
// connect fails is released before the test could look at it.
TEST_F(ControllerGatewayTest, AnAnnouncedStudentTakesTheGatewaysPortOnlyWhenItIsSet) {
  RUN_IN_LOOPBACK_NAMESPACE();
  int defaultPort = 0;
  int otherPort = 0;
  const int atDefault = ListenOnLoopback(NC_QdrGatewaySession::kDefaultPort, &defaultPort);
  const int atOther = ListenOnLoopback(0, &otherPort);
  ASSERT_GE(atDefault, 0);
  ASSERT_GE(atOther, 0);
  Start();
  const struct {
    int gatewayPort;
    bool portSet;
  } cases[] = {{0, false}, {otherPort, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gatewayPort);
    boost::shared_ptr<NC_QdrSession> gateway =
        controller().m_sessionManager->CreateNewSession(controller().m_messageController, true, &controller());
    ASSERT_TRUE(gateway);
    gateway->setTaggedVal(korvath::tagGateway, "127.0.0.1");
    gateway->setTaggedVal(korvath::tagPassword, "pw");
    gateway->setTaggedVal(korvath::tagPort, c.gatewayPort);
    const size_t from = browser_.posts().size();
    controller().OnAnnounceClient("127.0.0.7", static_cast<int>(gateway->token()));
    Event announced;
    ASSERT_TRUE(browser_.WaitForNc(1, &announced, from));
    EXPECT_EQ(announced.value["Data"].asString(),
              "{\"gateway\":\"127.0.0.1\",\"ipAddress\":\"127.0.0.7\",\"autoConnect\":\"1\"}");
    boost::shared_ptr<NC_QdrSession> student = controller().m_sessionManager->FindSession(announced.id);
    ASSERT_TRUE(student);
    EXPECT_EQ(student->getTaggedVal(korvath::tagPassword, std::string()), "pw");
    EXPECT_EQ(student->hasTaggedVal(korvath::tagPort), c.portSet);
    if (c.portSet) {
      EXPECT_EQ(student->getTaggedVal(korvath::tagPort, 0), c.gatewayPort);
    }
  }
  close(atDefault);
  close(atOther);
}

// The one-session rule knows the announced student's session itself, not its id: once that
// session has ended and its id has gone to another session, the next announcement of the
// student opens a new session. The students' sessions connect to a listener that never
// answers, so they stay connecting until closed.
TEST_F(ControllerGatewayTest, AStudentIsConnectedAgainAfterItsEndedSessionsIdWentToAnother) {
  RUN_IN_LOOPBACK_NAMESPACE();
  int port = 0;
  const int listener = ListenOnLoopback(0, &port);
  ASSERT_GE(listener, 0);
  Start();
  boost::shared_ptr<NC_QdrSession> gateway =
      controller().m_sessionManager->CreateNewSession(controller().m_messageController, true, &controller());
  ASSERT_TRUE(gateway);
  gateway->setTaggedVal(korvath::tagGateway, "127.0.0.1");
  gateway->setTaggedVal(korvath::tagPort, port);
  const std::string opened = "{\"gateway\":\"127.0.0.1\",\"ipAddress\":\"127.0.0.9\",\"autoConnect\":\"1\"}";
  // The id of the session the announcement opened; 0 when it opened none.
  const auto announce = [&] {
    const size_t from = browser_.posts().size();
    controller().OnAnnounceClient("127.0.0.9", static_cast<int>(gateway->token()));
    Event event;
    const bool found = browser_.WaitForEvent(
        [&](const Event& e) { return e.nc == 1 && e.value["Data"].asString() == opened; }, &event, from, 500);
    return found ? event.id : 0;
  };
  const int first = announce();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(CloseAndPassItsIdOn(first));

  const int second = announce();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  for (int id : {second, first}) Send("closeSession:" + std::to_string(id));
  Send("closeSession:" + std::to_string(gateway->token()));
  close(listener);
}

// A second publishRoom ends the first room's session, and only that: once it has ended and
// its id has gone to another session, that other session is left alone.
TEST_F(ControllerGatewayTest, ASecondPublishedRoomLeavesAloneTheSessionThatHasTheFirstOnesId) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Start();
  FakeGateway gateway(AnswerOpen);
  const int room = PublishOpenedRoom(gateway, "r1");
  ASSERT_NE(room, 0);
  const boost::shared_ptr<NC_QdrSession> other = CloseAndPassItsIdOn(room);
  ASSERT_TRUE(other);

  const int second = PublishOpenedRoom(gateway, "r2");
  ASSERT_NE(second, 0);
  EXPECT_EQ(controller().m_sessionManager->FindSession(room), other);
  EXPECT_FALSE(other->Released());
  for (int id : {room, second}) Send("closeSession:" + std::to_string(id));
}

TEST_F(ControllerGatewayTest, ConnectClientThroughAGatewayAsksTheGatewayForTheStudent) {
  Start();
  FakeGateway gateway(nullptr);
  Send("connectClient:{\"ipAddress\":\"10.0.0.5\",\"Gateway\":\"127.0.0.1\",\"Port\":" +
       std::to_string(gateway.port()) + "}");
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  EXPECT_EQ(created.value["Data"].asString(), "{\"gateway\":\"127.0.0.1\",\"ipAddress\":\"10.0.0.5\"}");
  boost::shared_ptr<NC_QdrSession> session = controller().m_sessionManager->FindSession(created.id);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->IsGatewayConnection());
  Message connect;
  ASSERT_TRUE(gateway.WaitForLine("CMD=CTL_CONNECT", &connect));
  EXPECT_TRUE(connect.Has("CLIENT_IP_ADDRESS=>10.0.0.5"));
}

TEST_F(ControllerGatewayTest, AGatewayNamedOnlyInAValueStillMakesAGatewaySession) {
  Start();
  Send("connectClient:{\"ipAddress\":\"127.0.0.1\",\"Name\":\"my gateway pc\"}");
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  EXPECT_EQ(created.value["Data"].asString(), "{\"gateway\":\"\",\"ipAddress\":\"127.0.0.1\"}");
  Event failed;
  ASSERT_TRUE(browser_.WaitForNc(3, &failed));
  EXPECT_EQ(failed.id, created.id);
  EXPECT_EQ(failed.value["Data"].asString(), "-106");
}

}  // namespace
}  // namespace controller_test
