// The controller driving real direct sessions against a student agent on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/chat/chats.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/controller/GatewayTimerThread.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThread.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/loopback_namespace.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

// A picture file of 1 x 1 pixels (GIF), as a student sends a thumbnail file.
const std::string kPictureFile(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x21\xF9\x04\x01\x00\x00\x00\x00\x2C\x00\x00\x00"
    "\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
    43);

using student_peer::Bytes;
using student_peer::ChatPacket;
using student_peer::Le16;
using student_peer::StudentPeer;

class ControllerSessionTest : public ControllerTest {
 protected:
  // Creates a chat and invites the session to it; the chat's id once the student has the
  // invitation, else 0.
  int InviteToNewChat(StudentPeer& peer, int session) {
    const size_t from = browser_.posts().size();
    Send("createChat:0:lesson");
    Event chat;
    if (!browser_.WaitForNc(20, &chat, from)) return 0;
    return Invite(peer, chat.id, session) ? chat.id : 0;
  }

  // Invites the session to the chat; true once the student has the invitation.
  bool Invite(StudentPeer& peer, int chat, int session) {
    Send("inviteToChat:" + std::to_string(chat) + ":" + std::to_string(session));
    return peer.WaitForPacket([](const Bytes& p) {
      return student_peer::StartsWith(p, Le16(0x0082)) && (student_peer::U32(p, 6) & 0xFF) == 1;
    });
  }

  // Has the session's student sent a new survey and thumbnails; true once it has both.
  bool AskSurveyAndThumbnails(StudentPeer& peer, int session) {
    const size_t from = browser_.posts().size();
    Send("createSurvey:0:{}");
    Event survey;
    if (!browser_.WaitForNc(40, &survey, from)) return false;
    Send("addSessionToSurvey:" + std::to_string(survey.id) + ":" + std::to_string(session));
    Send("sendSurvey:" + std::to_string(survey.id));
    Send("setThumbnail:" + std::to_string(session) + ":160:120:5");
    return peer.WaitForPacketStartingWith(Le16(0x0094)) && peer.WaitForPacketStartingWith(Le16(0x009B));
  }

  // The posts about the session from index `from` on.
  std::vector<std::string> PostsAbout(int session, size_t from) {
    std::vector<std::string> found;
    const std::vector<std::string> posts = browser_.posts();
    for (size_t i = from; i < posts.size(); ++i) {
      const Event event = ParseEvent(posts[i]);
      if (event.id == session) found.push_back(posts[i]);
    }
    return found;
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

// The student's machine and user names come in its code page (CP936) and reach the page
// as UTF-8, as its chat lines do.
TEST_F(ControllerSessionTest, TheStudentsNamesReachThePageAsUtf8) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Start();
  StudentPeer peer;
  peer.SetNames("\xB5\xE7\xC4\xD4\xD2\xBB", "\xC4\xE3\xBA\xC3");  // the CP936 bytes
  Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event connected;
  ASSERT_TRUE(browser_.WaitForNc(4, &connected));
  ASSERT_TRUE(connected.value["Data"].isObject());
  EXPECT_EQ(connected.value["Data"]["Name"].asString(), "\xE7\x94\xB5\xE8\x84\x91\xE4\xB8\x80");
  EXPECT_EQ(connected.value["Data"]["UserName"].asString(), "\xE4\xBD\xA0\xE5\xA5\xBD");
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
    // Each of these fails to connect, and a failed session is released: it
    // is looked at before its connect can run.
    ConnectionThreadsHeld held;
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

TEST_F(ControllerSessionTest, AThumbnailFileFromTheStudentArrivesAsBase64) {
  Start();
  StudentPeer peer;
  const std::string id = std::to_string(Connect(peer));
  Send("setThumbnail:" + id + ":160:120:5");
  ASSERT_TRUE(peer.WaitForPacketStartingWith(Le16(0x009B)));
  peer.Send(Le16(0x00BF) + kPictureFile);
  Event thumbnail;
  ASSERT_TRUE(browser_.WaitForNc(11, &thumbnail));
  EXPECT_EQ(thumbnail.value["Data"].asString(), "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

TEST_F(ControllerSessionTest, ChatsInviteStudentsAndReportTheirLines) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = InviteToNewChat(peer, session);
  ASSERT_NE(chat, 0);

  const size_t from = browser_.posts().size();
  Send("IsSessionChatting:" + std::to_string(session) + ":" + std::to_string(chat));
  Event chatting;
  ASSERT_TRUE(browser_.WaitForNc(24, &chatting, from));
  EXPECT_EQ(chatting.id, session);
  EXPECT_EQ(chatting.value["ChatID"].asString(), std::to_string(chat));
  EXPECT_EQ(chatting.value["Data"].asString(), "1");

  peer.Send(ChatPacket(4, "Alice", "hello \"all\""));
  Event said;
  ASSERT_TRUE(browser_.WaitForNc(23, &said));
  EXPECT_EQ(said.id, session);
  EXPECT_EQ(said.value["ChatID"].asString(), std::to_string(chat));
  ASSERT_TRUE(said.value["Data"].isObject());
  EXPECT_EQ(said.value["Data"]["Msg"].asString(), "hello \"all\"");
}

TEST_F(ControllerSessionTest, AStudentJoiningAndLeavingAChatIsReportedToThePage) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = InviteToNewChat(peer, session);
  ASSERT_NE(chat, 0);

  // Subtype 2: the student joined; 3: it left.
  const struct {
    uint32_t subtype;
    int nc;
  } moves[] = {{2, 21}, {3, 22}};
  for (const auto& move : moves) {
    const size_t from = browser_.posts().size();
    peer.Send(ChatPacket(move.subtype, "Alice"));
    Event event;
    ASSERT_TRUE(browser_.WaitForNc(move.nc, &event, from));
    EXPECT_EQ(event.text, "{\"NC\":\"" + std::to_string(move.nc) + "\",\"ID\":\"" + std::to_string(session) +
                              "\",\"Data\":\"" + std::to_string(chat) + "\"}");
  }
}

// A registration from the student: three members without class name and student id, all
// five with them, and the user name the student registered under.
TEST_F(ControllerSessionTest, AStudentsRegistrationIsReportedWithItsNames) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const struct {
    uint32_t flags;
    std::vector<std::string> strings;  // in the order of the flag bits
    std::string data;
  } registrations[] = {
      {0x003, {"Ann", "Lee"}, "{\"userName\":\"\",\"firstName\":\"Ann\",\"lastName\":\"Lee\"}"},
      {0x00F, {"Bo", "Ng", "7B", "s-42"},
       "{\"userName\":\"\",\"firstName\":\"Bo\",\"lastName\":\"Ng\",\"className\":\"7B\",\"studentID\":\"s-42\"}"},
      // The user name comes first on the wire (bit 0x200) and is the one the page gets.
      {0x20F, {"bo.ng", "Bo", "Ng", "7B", "s-42"},
       "{\"userName\":\"bo.ng\",\"firstName\":\"Bo\",\"lastName\":\"Ng\",\"className\":\"7B\",\"studentID\":\"s-42\"}"},
  };
  for (const auto& r : registrations) {
    Bytes packet;
    student_peer::PutU16(packet, 0, 0x00A2);
    student_peer::PutU32(packet, 2, r.flags);
    student_peer::PutU16(packet, 6, 1);
    for (const std::string& text : r.strings) packet += text + '\0';
    packet += '\0';
    const size_t from = browser_.posts().size();
    peer.Send(packet);
    Event event;
    ASSERT_TRUE(browser_.WaitForNc(8, &event, from));
    EXPECT_EQ(event.text, "{\"NC\":\"8\",\"ID\":\"" + std::to_string(session) + "\",\"Data\":" + r.data + "}");
  }
}

// Each NC 8 carries the answer it reports and nothing of an earlier one: a field the answer
// does not carry is empty, as in a first answer, and without a user name of its own the
// answer has the machine's (that of NC 4), not the one an earlier answer registered.
TEST_F(ControllerSessionTest, EachRegistrationAnswerIsReportedOnItsOwn) {
  struct Answer {
    uint32_t flags;
    std::vector<std::string> strings;  // in the order of the flag bits
  };
  const Answer everything = {0x20F, {"al9", "Ann", "Lee", "3B", "98"}};
  const struct {
    const char* machineUser;  // the user logged on at the machine; "" for none
    Answer first, second;
    std::string first_data, second_data;
  } cases[] = {
      {"", everything, {0x008, {"99"}},
       R"({"userName":"al9","firstName":"Ann","lastName":"Lee","className":"3B","studentID":"98"})",
       R"({"userName":"","firstName":"","lastName":"","className":"","studentID":"99"})"},
      {"ben", everything, {0x008, {"99"}},
       R"({"userName":"al9","firstName":"Ann","lastName":"Lee","className":"3B","studentID":"98"})",
       R"({"userName":"ben","firstName":"","lastName":"","className":"","studentID":"99"})"},
      {"ben", everything, {0x000, {}},
       R"({"userName":"al9","firstName":"Ann","lastName":"Lee","className":"3B","studentID":"98"})",
       R"({"userName":"ben","firstName":"","lastName":""})"},
      {"", {0x00F, {"Bo", "Ng", "7B", "s-42"}}, {0x003, {"Cy", "Ho"}},
       R"({"userName":"","firstName":"Bo","lastName":"Ng","className":"7B","studentID":"s-42"})",
       R"({"userName":"","firstName":"Cy","lastName":"Ho"})"},
      {"ben", {0x200, {"al9"}}, {0x204, {"cy5", "4C"}}, R"({"userName":"al9","firstName":"","lastName":""})",
       R"({"userName":"cy5","firstName":"","lastName":"","className":"4C","studentID":""})"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_data);
    StudentPeer peer;
    peer.SetNames("PC-1", c.machineUser);
    const int session = Connect(peer);
    for (const auto& step : {std::make_pair(&c.first, &c.first_data), std::make_pair(&c.second, &c.second_data)}) {
      Bytes packet;
      student_peer::PutU16(packet, 0, 0x00A2);
      student_peer::PutU32(packet, 2, step.first->flags);
      student_peer::PutU16(packet, 6, 1);
      for (const std::string& text : step.first->strings) packet += text + '\0';
      packet += '\0';
      const size_t from = browser_.posts().size();
      peer.Send(packet);
      Event event;
      ASSERT_TRUE(browser_.WaitForNc(8, &event, from));
      EXPECT_EQ(event.text, "{\"NC\":\"8\",\"ID\":\"" + std::to_string(session) + "\",\"Data\":" + *step.second + "}");
    }
    Send("closeSession:" + std::to_string(session));
  }
}

// NC 24 answers for a session and a live chat, "1" only when the session is in it; an id
// that names nothing (no such chat, a closed chat, a chat or survey id in the session's
// place, a session id in the chat's) gets no answer at all.
TEST_F(ControllerSessionTest, IsSessionChattingAnswersOnlyForASessionAndALiveChat) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = InviteToNewChat(peer, session);
  ASSERT_NE(chat, 0);
  Send("createChat:0:other");
  Event other;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 20 && e.id != chat; }, &other));
  Send("createChat:0:closed");
  Event closed;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 20 && e.id != chat && e.id != other.id; },
                                    &closed));
  Send("closeChat:" + std::to_string(closed.id));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !RAZivavIzevevazid::chats()->findChat(closed.id); }));
  Send("createSurvey:0:{}");
  Event survey;
  ASSERT_TRUE(browser_.WaitForNc(40, &survey));

  const int neverGiven = chat + 0x100;
  const struct {
    int id;
    int chat;
    const char* data;  // nullptr: nothing is posted
  } cases[] = {
      {session, chat, "1"},          {session, other.id, "0"},     {session, neverGiven, nullptr},
      {session, 0, nullptr},         {session, closed.id, nullptr}, {session, session, nullptr},
      {session, survey.id, nullptr}, {chat, chat, nullptr},         {survey.id, chat, nullptr},
      {0, chat, nullptr},            {0x7FFF0001, chat, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.chat));
    browser_.Clear();
    // The work item as a connection thread runs it, here on the test's thread.
    EXPECT_EQ(controller().SendMsgOfTypeViaThread(c.id, 10, c.chat), 1);
    const std::vector<std::string> posts = browser_.posts();
    if (c.data == nullptr) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], "{\"NC\":\"24\",\"ID\":\"" + std::to_string(c.id) + "\",\"ChatID\":\"" +
                            std::to_string(c.chat) + "\",\"Data\":\"" + c.data + "\"}");
  }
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

// The tests of what reaches the page about a session, run twice: with pictures posted as
// event texts (the stdio road) and taken as their bytes (the web console's road).
class ControllerSessionEvents : public ControllerSessionTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(PicturesAs, ControllerSessionEvents, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Bytes" : "EventTexts");
                         });

// What a student sends that the page would hear of, each kind once: a thumbnail file, a
// JSON message, a help request, a survey answer, a chat join, leave and line.
std::vector<Bytes> EveryKindOfReport(const std::string& line) {
  Bytes json = Le16(0x00EB) + Le16(0) + "{\"a\":1}";
  json += '\0';
  Bytes help = Le16(0x004A) + Bytes(32, '\0') + "help";
  help.replace(2, 5, "Alice");
  help += Bytes(2, '\0');
  Bytes answer = Le16(0x0094) + Le16(3);
  answer += Bytes(2, '\0');
  return {Le16(0x00BF) + kPictureFile,     json, help, answer, ChatPacket(2, "Alice"),
          ChatPacket(3, "Alice"), ChatPacket(4, "Alice", line)};
}

// Every kind of event about a session is dropped once the page has closed it, wherever it
// comes from: the session's own packets, its chat, its survey, a work item. A second student
// in the chat, to whom the first one's last line is relayed, shows that all its packets
// were handled; its own line still reaches the page.
TEST_P(ControllerSessionEvents, NoKindOfEventIsPostedForASessionThePageHasClosed) {
  browser_.takesPictures = GetParam();
  Start();
  StudentPeer closedPeer;
  StudentPeer otherPeer;
  const int closed = Connect(closedPeer);
  const int other = Connect(otherPeer);
  const int chat = InviteToNewChat(closedPeer, closed);
  ASSERT_NE(chat, 0);
  ASSERT_TRUE(Invite(otherPeer, chat, other));
  ASSERT_TRUE(AskSurveyAndThumbnails(closedPeer, closed));
  // Each kind reaches the page while the session is open.
  size_t from = browser_.posts().size();
  for (const Bytes& packet : EveryKindOfReport("open")) closedPeer.Send(packet);
  for (int nc : {11, 235, 80, 41, 21, 22, 23}) {
    EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == nc && e.id == closed; }, nullptr, from))
        << nc;
  }

  // The page's close, without the end of the connection that follows it.
  controller().m_sessionManager->FindSession(closed)->MarkClosedByPage();
  from = browser_.posts().size();
  for (const Bytes& packet : EveryKindOfReport("closed")) closedPeer.Send(packet);
  ASSERT_TRUE(otherPeer.WaitForPacket([](const Bytes& p) { return student_peer::Contains(p, "closed"); }));
  EXPECT_EQ(controller().SendMsgOfTypeViaThread(closed, 10, chat), 1);  // IsSessionChatting
  otherPeer.Send(ChatPacket(4, "Bob", "still here"));
  EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 23 && e.id == other; }, nullptr, from));
  EXPECT_TRUE(PostsAbout(closed, from).empty()) << PostsAbout(closed, from)[0];
}

// The page closes students that keep sending thumbnails, survey answers and chat lines,
// and at once makes a chat: nothing about the closed sessions comes after the new chat's
// event, whatever was still on its way.
TEST_P(ControllerSessionEvents, AfterCloseSessionStudentsStillSendingPostNothingMore) {
  browser_.takesPictures = GetParam();
  Start();
  const int kStudents = 6;
  std::vector<std::unique_ptr<StudentPeer>> peers;
  std::vector<int> sessions;
  for (int i = 0; i < kStudents; ++i) {
    peers.emplace_back(new StudentPeer());
    sessions.push_back(Connect(*peers.back()));
    ASSERT_NE(InviteToNewChat(*peers.back(), sessions.back()), 0);
    ASSERT_TRUE(AskSurveyAndThumbnails(*peers.back(), sessions.back()));
  }
  std::atomic<bool> sending{true};
  std::vector<std::thread> students;
  for (int i = 0; i < kStudents; ++i) {
    students.emplace_back([&, i] {
      const std::vector<Bytes> reports = EveryKindOfReport("more");
      while (sending) {
        for (const Bytes& packet : reports) {
          if (!peers[i]->Send(packet)) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Each student's thumbnails reach the page (matched by their head: the page is flooded).
  for (int session : sessions) {
    const std::string head = "{\"NC\":\"11\",\"ID\":\"" + std::to_string(session) + "\"";
    EXPECT_TRUE(test_support::WaitUntil([&] {
      for (const std::string& post : browser_.posts()) {
        if (post.compare(0, head.size(), head) == 0) return true;
      }
      return false;
    })) << session;
  }
  size_t created = 0;
  {
    // The threads held meanwhile: once let go, the reads of what piled up and the queued
    // disconnects run side by side.
    ConnectionThreadsHeld held;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int session : sessions) Send("closeSession:" + std::to_string(session));
    Send("createChat:0:next");
    created = browser_.posts().size();
    EXPECT_EQ(ParseEvent(browser_.posts()[created - 1]).nc, 20);
  }
  for (int i = 0; i < kStudents; ++i) EXPECT_TRUE(peers[i]->WaitForClose());
  sending = false;
  for (std::thread& student : students) student.join();
  for (int session : sessions) EXPECT_TRUE(WaitUntilRemoved(session));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int session : sessions) {
    const std::vector<std::string> late = PostsAbout(session, created);
    EXPECT_TRUE(late.empty()) << late.size() << " events, the first: " << late[0];
  }
}

// What the page's queue is told of each event about a session: the session, the chat or
// survey a line or an answer names, and that only a thumbnail may give way to a newer one.
TEST_P(ControllerSessionEvents, EveryEventTellsThePagesQueueWhomItIsAbout) {
  browser_.takesPictures = GetParam();
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = InviteToNewChat(peer, session);
  ASSERT_NE(chat, 0);
  ASSERT_TRUE(AskSurveyAndThumbnails(peer, session));
  const size_t from = browser_.posts().size();
  for (const Bytes& packet : EveryKindOfReport("line")) peer.Send(packet);
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 23 && e.id == session; }, nullptr, from));
  Send("IsSessionChatting:" + std::to_string(session) + ":" + std::to_string(chat));
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 24 && e.id == session; }, nullptr, from));
  peer.Hangup();
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 100 && e.id == session; }, nullptr, from));
  const std::vector<std::string> posts = browser_.posts();
  const std::vector<pp::MessageKey> keys = browser_.keys();
  ASSERT_EQ(posts.size(), keys.size());
  std::set<int> seen;
  for (size_t i = from; i < posts.size(); ++i) {
    const Event event = ParseEvent(posts[i]);
    if (event.id != session) continue;
    seen.insert(event.nc);
    EXPECT_EQ(keys[i].about, static_cast<uint32_t>(session)) << posts[i];
    EXPECT_EQ(keys[i].replaceable, event.nc == 6 || event.nc == 11) << posts[i];
    // The end drops a thumbnail still waiting: nothing of the session comes after it.
    EXPECT_EQ(keys[i].ends, event.nc == 100) << posts[i];
    uint32_t alsoAbout = 0;
    if (event.nc == 21 || event.nc == 22 || event.nc == 23 || event.nc == 24) alsoAbout = static_cast<uint32_t>(chat);
    if (event.nc == 41) alsoAbout = static_cast<uint32_t>(std::stoll(event.value["SurveyID"].asString()));
    EXPECT_EQ(keys[i].alsoAbout, alsoAbout) << posts[i];
  }
  EXPECT_EQ(seen, (std::set<int>{11, 21, 22, 23, 24, 41, 80, 100, 235}));
}

// Closing a session, a chat or a survey withdraws what still waits for the page about it:
// also the last events of a session that had ended before the page closed it.
TEST_F(ControllerSessionTest, ClosesWithdrawWhatWaitsForThePage) {
  Start();
  StudentPeer open;
  StudentPeer gone;
  const int live = Connect(open);
  const int ended = Connect(gone);
  gone.Hangup();
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 100 && e.id == ended; }));
  ASSERT_TRUE(WaitUntilRemoved(ended));
  Send("createChat:0:c");
  Send("createSurvey:0:{}");
  Event chat, survey;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat));
  ASSERT_TRUE(browser_.WaitForNc(40, &survey));
  for (int id : {live, ended}) Send("closeSession:" + std::to_string(id));
  Send("closeChat:" + std::to_string(chat.id));
  Send("closeSurvey:" + std::to_string(survey.id));
  EXPECT_EQ(browser_.withdrawn(), (std::vector<uint32_t>{static_cast<uint32_t>(live), static_cast<uint32_t>(ended),
                                                          static_cast<uint32_t>(chat.id),
                                                          static_cast<uint32_t>(survey.id)}));
}

// While the page has fallen behind, what students send is left unread: nothing waits for
// the page, commands are still answered, and nothing is lost once it has caught up.
TEST_F(ControllerSessionTest, WhileThePageIsBehindStudentsAreLeftUnread) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const auto helpEvent = [&](const std::string& message) {
    return [&, message](const Event& e) { return e.nc == 80 && e.id == session && e.value["Data"]["Message"] == message; };
  };
  // A read is under way when the page falls behind: one request read and posted, and the
  // session's loop turned past the read that brought it (the next read is issued there).
  ASSERT_TRUE(peer.Send(student_peer::HelpRequestPacket("zero")));
  ASSERT_TRUE(browser_.WaitForEvent(helpEvent("zero")));
  {
    const boost::shared_ptr<NC_QdrSession> reading = controller().m_sessionManager->FindSession(session);
    ASSERT_TRUE(reading);
    const auto turned = std::make_shared<std::promise<void>>();
    reading->SessionLoop().PostWork(pp::CompletionCallback([turned](int32_t) { turned->set_value(); }));
    ASSERT_EQ(turned->get_future().wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  }
  browser_.SetBehind(true);
  const size_t from = browser_.posts().size();
  // That read still brings what comes first; none is issued after it. The second is sent
  // only once the first is posted, so that the two never share that read.
  ASSERT_TRUE(peer.Send(student_peer::HelpRequestPacket("first")));
  ASSERT_TRUE(browser_.WaitForEvent(helpEvent("first"), nullptr, from));
  ASSERT_TRUE(peer.Send(student_peer::HelpRequestPacket("second")));
  Send("createChat:0:still answered");
  EXPECT_TRUE(browser_.WaitForNc(20, nullptr, from));
  EXPECT_FALSE(browser_.WaitForEvent(helpEvent("second"), nullptr, from, 300));
  browser_.SetBehind(false);
  EXPECT_TRUE(browser_.WaitForEvent(helpEvent("first"), nullptr, from));
  EXPECT_TRUE(browser_.WaitForEvent(helpEvent("second"), nullptr, from));
}

// A session that has ended is let go of by the chat and the survey it was put in, which
// live on: nothing of it stays behind.
TEST_F(ControllerSessionTest, AnEndedSessionIsNotKeptByItsChatAndSurvey) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  ASSERT_NE(InviteToNewChat(peer, session), 0);
  ASSERT_TRUE(AskSurveyAndThumbnails(peer, session));
  const boost::weak_ptr<NC_QdrSession> ended = controller().m_sessionManager->FindSession(session);
  Send("closeSession:" + std::to_string(session));
  EXPECT_TRUE(WaitUntilRemoved(session));
  EXPECT_TRUE(test_support::WaitUntil([&] { return ended.expired(); }));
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

  // Both are released; closing them later finds nothing to do.
  for (int id : {bad.id, refused.id}) {
    EXPECT_TRUE(WaitUntilRemoved(id));
    const size_t before = browser_.posts().size();
    Send("closeSession:" + std::to_string(id));
    EXPECT_EQ(browser_.posts().size(), before);
  }
}

TEST_F(ControllerSessionTest, ARejectingStudentIsReportedWithItsCodeAndReleased) {
  Start();
  StudentPeer peer(StudentPeer::Answer::kReject, 4);
  Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event rejected;
  ASSERT_TRUE(browser_.WaitForNc(5, &rejected));
  EXPECT_EQ(rejected.value["Data"].asString(), "4");
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_TRUE(WaitUntilRemoved(rejected.id));
  Send("closeSession:" + std::to_string(rejected.id));
  EXPECT_EQ(peer.connections(), 1);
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
  // A period far longer than any wait here: an end that waited for it would never come.
  controller().gatewayTimerThread()->SetPeriodForTesting(24 * 3600 * 1000);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread destroyer([this, done] {
    instance_.reset();
    done->store(true);
  });
  EXPECT_TRUE(test_support::WaitUntil([&] { return done->load(); }))
      << "the instance waited for the timer's period";
  destroyer.join();
}

}  // namespace
}  // namespace controller_test
