// The controller driving real direct sessions against a student agent on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "controller_fixture.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/controller/GatewayTimerThread.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

using student_peer::Bytes;
using student_peer::StudentPeer;

class ControllerSessionTest : public ControllerTest {
 protected:
  // Connects a session to `peer` and waits until it is connected; its id.
  int Connect(StudentPeer& peer) {
    const size_t from = browser_.posts().size();
    Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
    Event created;
    EXPECT_TRUE(browser_.WaitForNc(1, &created, from));
    Event connected;
    EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == created.id; }, &connected, from));
    return created.id;
  }

  bool Registered(int id) {
    ConnectTokenInfo info;
    return QLNaclThreadFactory::m_pThreadManager->TokenInfo(id, &info);
  }

  // Waits until the session has left the list.
  bool WaitUntilRemoved(int id) {
    return test_support::WaitUntil([&] { return !controller().m_sessionManager->FindSession(id) && !Registered(id); });
  }
};

Bytes Le16(unsigned value) {
  Bytes bytes;
  student_peer::PutU16(bytes, 0, value);
  return bytes;
}

TEST_F(ControllerSessionTest, ConnectClientAnnouncesTheSessionThenReportsItConnected) {
  Start();
  StudentPeer peer;
  const std::string port = std::to_string(peer.port());
  Send("connectClient:127.0.0.1:" + port);
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  // "Data" is a string holding the object text, with the address part only.
  EXPECT_EQ(created.value["Data"].asString(), "{\"ipAddress\":\"127.0.0.1\"}");
  boost::shared_ptr<NC_QdrSession> session = controller().m_sessionManager->FindSession(created.id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getTaggedVal(korvath::tagAddress, std::string()), "127.0.0.1:" + port);
  EXPECT_EQ(session->getTaggedVal(korvath::tagPort, 0), peer.port());

  Event connected;
  ASSERT_TRUE(browser_.WaitForNc(4, &connected));
  EXPECT_EQ(connected.id, created.id);
  ASSERT_TRUE(connected.value["Data"].isObject());
  EXPECT_EQ(connected.value["Data"]["Connected"].asString(), "1");
  EXPECT_EQ(connected.value["Data"]["IPAddress"].asString(), "127.0.0.1:" + port);
  EXPECT_TRUE(peer.WaitForAnnouncement());
  EXPECT_TRUE(Registered(created.id));
}

TEST_F(ControllerSessionTest, TheJsonFormConnectsToo) {
  Start();
  StudentPeer peer;
  Send("createSession:{\"ipAddress\":\"127.0.0.1\",\"Port\":" + std::to_string(peer.port()) + ",\"Name\":\"pc1\"}");
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(1, &created));
  EXPECT_EQ(created.value["Data"].asString(), "{\"ipAddress\":\"127.0.0.1\"}");
  EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == created.id; }));
}

TEST_F(ControllerSessionTest, ThePlainFormKeepsTheWholeTextAsAddressAndAPortOnlyWhenGiven) {
  Start();
  struct PlainCase {
    std::string spec;
    std::string eventAddress;
    bool hasPort;
    int port;
  };
  const PlainCase cases[] = {
      {"127.0.0.1", "127.0.0.1", false, 0},
      {"127.0.0.1:abc", "127.0.0.1", true, 0},
      {"127.0.0.1:0", "127.0.0.1", true, 0},
      {"127.0.0.1:99999999999", "127.0.0.1", true, 2147483647},
      {"host\\:name:7", "host:name", true, 7},
      // A blank before the brace: not the JSON form.
      {" {\"ipAddress\":\"127.0.0.1\"}", " {\"ipAddress\"", true, 0},
  };
  for (const PlainCase& c : cases) {
    const size_t from = browser_.posts().size();
    Send("connectClient:" + c.spec);
    Event created;
    ASSERT_TRUE(browser_.WaitForNc(1, &created, from)) << c.spec;
    // NC 1 is posted before the connect is handed on, so the tags are still as the
    // command left them.
    boost::shared_ptr<NC_QdrSession> session = controller().m_sessionManager->FindSession(created.id);
    ASSERT_TRUE(session);
    Json::Value data;
    Json::Reader().parse(created.value["Data"].asString(), data);
    EXPECT_EQ(data["ipAddress"].asString(), c.eventAddress) << c.spec;
    EXPECT_EQ(session->getTaggedVal(korvath::tagAddress, std::string()), c.spec) << c.spec;
    EXPECT_EQ(session->hasTaggedVal(korvath::tagPort), c.hasPort) << c.spec;
    if (c.hasPort) {
      EXPECT_EQ(session->getTaggedVal(korvath::tagPort, -1), c.port) << c.spec;
    }
  }
}

TEST_F(ControllerSessionTest, TwoSessionsKeepTheirOwnAddresses) {
  Start();
  StudentPeer first, second;
  Send("connectClient:127.0.0.1:" + std::to_string(first.port()));
  Send("connectClient:127.0.0.1:" + std::to_string(second.port()));
  EXPECT_TRUE(first.WaitForAnnouncement());
  EXPECT_TRUE(second.WaitForAnnouncement());
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(second.connections(), 1);
}

TEST_F(ControllerSessionTest, AnAddressThatIsNotIpv4FailsWithoutAConnect) {
  Start();
  Send("connectClient: {\"ipAddress\":\"127.0.0.1\"}");
  Event failed;
  ASSERT_TRUE(browser_.WaitForNc(3, &failed));
  EXPECT_EQ(failed.value["Data"].asString(), "-106");
}

TEST_F(ControllerSessionTest, ScreenLockAndUnlockReachTheStudentAsSetModePackets) {
  Start();
  StudentPeer peer;
  const int id = Connect(peer);
  Send("lockClient:" + std::to_string(id));
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) { return p == Bytes("\x07\x00\x06\x08\x00\x00", 6); }));
  Send("unlockClient:" + std::to_string(id));
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) { return p == Bytes("\x07\x00\x02\x00\x00\x00", 6); }));
}

TEST_F(ControllerSessionTest, MessagesUrlsJsonAndWebFiltersReachTheStudent) {
  Start();
  StudentPeer peer;
  const std::string id = std::to_string(Connect(peer));
  Send("sendMessage:" + id + ":Hi: there");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x000C)) && student_peer::Contains(p, "Hi: there");
  }));
  Send("json:" + id + ":{\"a\":\"b:c\"}");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x00EB)) && student_peer::Contains(p, "{\"a\":\"b:c\"}");
  }));
  Send("sendURL:" + id + ":http://example.test/page");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x0096)) && student_peer::Contains(p, "http://example.test/page");
  }));
  Send("setWebFilter:blocked.test");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x0096)) && student_peer::Contains(p, "blocked.test");
  }));
  Send("setApprovedWebList:approved.test");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x009C)) && student_peer::Contains(p, "approved.test");
  }));
}

TEST_F(ControllerSessionTest, AThumbnailFileFromTheStudentArrivesAsBase64) {
  Start();
  StudentPeer peer;
  const std::string id = std::to_string(Connect(peer));
  Send("setThumbnail:" + id + ":160:120:5");
  ASSERT_TRUE(peer.WaitForPacketStartingWith(Le16(0x009B)));
  peer.Send(Le16(0x00BF) + "PNG-bytes");
  Event thumbnail;
  ASSERT_TRUE(browser_.WaitForNc(11, &thumbnail));
  EXPECT_EQ(thumbnail.value["Data"].asString(), "UE5HLWJ5dGVz");  // base64 of "PNG-bytes"
}

TEST_F(ControllerSessionTest, ChatsInviteStudentsAndReportTheirLines) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  Send("createChat:0:lesson");
  Event chat;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat));
  Send("inviteToChat:" + std::to_string(chat.id) + ":" + std::to_string(session));
  ASSERT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x0082)) && (student_peer::U32(p, 6) & 0xFF) == 1;
  }));

  const size_t from = browser_.posts().size();
  Send("IsSessionChatting:" + std::to_string(session) + ":" + std::to_string(chat.id));
  Event chatting;
  ASSERT_TRUE(browser_.WaitForNc(24, &chatting, from));
  EXPECT_EQ(chatting.id, session);
  EXPECT_EQ(chatting.value["ChatID"].asString(), std::to_string(chat.id));
  EXPECT_EQ(chatting.value["Data"].asString(), "1");

  // The student writes a line into the chat (the chat's own id is 1).
  Bytes line(26, '\0');
  student_peer::PutU16(line, 0, 0x0082);
  student_peer::PutU32(line, 2, 1);
  student_peer::PutU32(line, 6, 4);
  line.replace(10, 5, "Alice");
  line += "hello \"all\"";
  line += '\0';
  peer.Send(line);
  Event said;
  ASSERT_TRUE(browser_.WaitForNc(23, &said));
  EXPECT_EQ(said.id, session);
  EXPECT_EQ(said.value["ChatID"].asString(), std::to_string(chat.id));
  ASSERT_TRUE(said.value["Data"].isObject());
  EXPECT_EQ(said.value["Data"]["Msg"].asString(), "hello \"all\"");
}

TEST_F(ControllerSessionTest, IsSessionChattingForAnUnknownOrIdleSessionAnswersZero) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  Send("IsSessionChatting:" + std::to_string(session) + ":196608");
  Event answer;
  ASSERT_TRUE(browser_.WaitForNc(24, &answer));
  EXPECT_EQ(answer.value["Data"].asString(), "0");
}

TEST_F(ControllerSessionTest, SurveysAreSentAndTheAnswersReported) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  Send("createSurvey:0:{\"question\":\"2+2?\"}");
  Event survey;
  ASSERT_TRUE(browser_.WaitForNc(40, &survey));
  Send("addSessionToSurvey:" + std::to_string(survey.id) + ":" + std::to_string(session));
  Send("sendSurvey:" + std::to_string(survey.id));
  ASSERT_TRUE(peer.WaitForPacketStartingWith(Le16(0x0094)));

  Bytes answer = Le16(0x0094) + Le16(3);
  answer += '\0';
  answer += '\0';
  peer.Send(answer);
  Event answered;
  ASSERT_TRUE(browser_.WaitForNc(41, &answered));
  EXPECT_EQ(answered.id, session);
  EXPECT_EQ(answered.value["SurveyID"].asString(), std::to_string(survey.id));
  EXPECT_EQ(answered.value["Data"].asString(), "3");
}

TEST_F(ControllerSessionTest, CloseSessionDisconnectsAndForgetsTheSession) {
  Start();
  StudentPeer peer;
  const int id = Connect(peer);
  Send("closeSession:" + std::to_string(id));
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_TRUE(WaitUntilRemoved(id));
  // Later commands for the id find nothing.
  const size_t packets = peer.packets().size();
  Send("lockClient:" + std::to_string(id));
  Send("IsSessionChatting:" + std::to_string(id) + ":1");
  EXPECT_EQ(peer.packets().size(), packets);
}

TEST_F(ControllerSessionTest, AStudentThatHangsUpIsReportedAndRemoved) {
  Start();
  StudentPeer peer;
  const int id = Connect(peer);
  peer.Hangup();
  Event error;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 100 && e.id == id; }, &error));
  ASSERT_TRUE(error.value["Data"].isObject());
  EXPECT_EQ(error.value["Data"]["AdditionalError"].asString(), "0");
  EXPECT_TRUE(WaitUntilRemoved(id));
}

TEST_F(ControllerSessionTest, FailedConnectsAreReported) {
  Start();
  Send("connectClient:no-address-here");
  Event bad;
  ASSERT_TRUE(browser_.WaitForNc(3, &bad));
  EXPECT_EQ(bad.value["Data"].asString(), "-106");

  uint16_t closedPort;
  {
    StudentPeer gone;
    closedPort = gone.port();
  }
  const size_t from = browser_.posts().size();
  Send("connectClient:127.0.0.1:" + std::to_string(closedPort));
  Event refused;
  ASSERT_TRUE(browser_.WaitForNc(3, &refused, from));
  EXPECT_EQ(refused.value["Data"].asString(), "-102");
}

TEST_F(ControllerSessionTest, ARejectingStudentIsReportedWithItsCode) {
  Start();
  StudentPeer peer(StudentPeer::Answer::kReject, 4);
  Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event rejected;
  ASSERT_TRUE(browser_.WaitForNc(5, &rejected));
  EXPECT_EQ(rejected.value["Data"].asString(), "4");
}

TEST_F(ControllerSessionTest, TheTimerSendsKeepAlivesToConnectedSessions) {
  Start();
  StudentPeer peer;
  Connect(peer);
  controller().gatewayTimerThread()->SetPeriodForTesting(20);
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) { return p == Bytes("\x7F\x80", 2); }));
}

TEST_F(ControllerSessionTest, NothingReachesTheInstanceAfterItIsDestroyed) {
  Start();
  StudentPeer peer;
  const int id = Connect(peer);
  ControllerTarget* target = controller().target();
  instance_.reset();
  browser_.Clear();
  // Reports and work items that come after the instance are dropped.
  peer.Hangup();
  EXPECT_EQ(target->SendMsgOfTypeViaThread(id, 4, 1), 1);
  EXPECT_EQ(target->SendMsgOfTypeViaThread(id, 10, 1), 1);
  target->IconLoadFailed("site", 2);
  RAZivavIzevevazid::MyChatNotify(1, 0, 1, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(browser_.posts().empty());
}

TEST_F(ControllerSessionTest, DestroyingTheInstanceClosesItsStudentConnections) {
  Start();
  StudentPeer peer;
  const int id = Connect(peer);
  Send("lockClient:" + std::to_string(id));
  ASSERT_TRUE(peer.WaitForPacketStartingWith(Bytes("\x07\x00", 2)));
  instance_.reset();
  EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(ControllerSessionTest, DestroyingTheInstanceDoesNotWaitForTheTimersPeriod) {
  Start();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread destroyer([this, done] {
    instance_.reset();
    done->store(true);
  });
  EXPECT_TRUE(test_support::WaitUntil([&] { return done->load(); }))
      << "the instance waited for the timer's 15-second period";
  destroyer.join();
}

}  // namespace
}  // namespace controller_test
