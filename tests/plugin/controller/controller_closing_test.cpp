// What the page still hears of a chat or survey it has closed (nothing), and what a closed
// one leaves behind with the thread manager (nothing), with real sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/survey/surveys.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

using student_peer::Bytes;
using student_peer::ChatPacket;
using student_peer::Le16;
using student_peer::StudentPeer;

Bytes AnswerFromStudent(unsigned answer) { return Le16(0x0094) + Le16(answer) + Bytes(2, '\0'); }

bool IsInvitation(const Bytes& p) { return student_peer::U16(p, 0) == 0x0082 && (student_peer::U32(p, 6) & 0xFF) == 1; }

class ControllerClosingTest : public ControllerTest {
 protected:
  // Creates a chat ("createChat", NC 20) or a survey ("createSurvey", NC 40); its id, 0 when
  // none came.
  int Create(const std::string& command) {
    const int nc = command.compare(0, 10, "createChat") == 0 ? 20 : 40;
    const size_t from = browser_.posts().size();
    Send(command);
    Event created;
    return browser_.WaitForNc(nc, &created, from) ? created.id : 0;
  }

  // A chat with the session in it, once its student has the invitation.
  int ChatWith(StudentPeer& peer, int session) {
    const int chat = Create("createChat:0:lesson");
    const size_t packets = peer.packets().size();
    Send("inviteToChat:" + std::to_string(chat) + ":" + std::to_string(session));
    EXPECT_GE(peer.WaitForPacketFrom(packets, IsInvitation), 0);
    return chat;
  }

  // A survey put to the session, once its student has the question.
  int SurveyFor(StudentPeer& peer, int session) {
    const int survey = Create("createSurvey:0:{}");
    const size_t packets = peer.packets().size();
    Send("addSessionToSurvey:" + std::to_string(survey) + ":" + std::to_string(session));
    Send("sendSurvey:" + std::to_string(survey));
    EXPECT_GE(peer.WaitForPacketFrom(packets, [](const Bytes& p) { return student_peer::U16(p, 0) == 0x0094; }), 0);
    return survey;
  }

  bool Registered(int id) {
    ConnectTokenInfo info;
    return QLNaclThreadFactory::m_pThreadManager->TokenInfo(id, &info);
  }

  // True once no chat and no survey, open or closing, has the id.
  static bool Gone(int id) {
    const korvath::Token t = static_cast<korvath::Token>(id);
    boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats();
    boost::shared_ptr<korvath::CSurveys> surveys = RAZivavIzevevazid::surveys();
    return !(chats && chats->findChat(t)) && !(surveys && surveys->findSurvey(t));
  }

  // As the session hands a student's packet to its chat or survey, on this thread: a line
  // with its text, a join or leave, an answer (tagSurveyResult).
  void Deliver(const boost::shared_ptr<korvath::CObject>& to, korvath::Message message, int session,
               const std::string& text = "", int answer = 0) {
    boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
    values->setTaggedVal(korvath::tagName, std::string("Ann"));
    values->setTaggedVal(korvath::tagText, text);
    values->setTaggedVal(korvath::tagSurveyResult, answer);
    korvath::messager::getInstance()->sendMessage(
        to, message, controller().m_sessionManager->FindSession(session),
        korvath::MessageArgsWithData<boost::shared_ptr<korvath::CDataObject> >::create(values));
  }

  // The posts from `from` on that are NC 21, 22 or 23 of the chat or NC 41 of the survey.
  std::vector<std::string> ReportsOf(int chat, int survey, size_t from) {
    std::vector<std::string> found;
    const std::vector<std::string> posts = browser_.posts();
    for (size_t i = from; i < posts.size(); ++i) {
      const Event e = ParseEvent(posts[i]);
      const bool ofChat = (e.nc == 21 || e.nc == 22) ? e.value["Data"].asString() == std::to_string(chat)
                                                     : e.nc == 23 && e.value["ChatID"].asString() == std::to_string(chat);
      const bool ofSurvey = e.nc == 41 && e.value["SurveyID"].asString() == std::to_string(survey);
      if (ofChat || ofSurvey) found.push_back(posts[i]);
    }
    return found;
  }
};

// A closed chat's or survey's id leaves the thread manager once its close has been carried
// out; many made and closed leave no record behind.
TEST_F(ControllerClosingTest, AClosedChatOrSurveyLeavesNoRecordWithTheThreadManager) {
  Start();
  const struct {
    std::string create;
    std::string close;
  } kinds[] = {{"createChat:0:lesson", "closeChat:"}, {"createSurvey:0:{}", "closeSurvey:"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.create);
    const std::string& close = kind.close;
    const int first = Create(kind.create);
    ASSERT_NE(first, 0);
    EXPECT_TRUE(Registered(first));
    Send(close + std::to_string(first));
    // The id leaves the thread manager as the close's last step puts the object away.
    ASSERT_TRUE(test_support::WaitUntil([&] { return Gone(first); }));
    EXPECT_FALSE(Registered(first));

    std::vector<int> ids;
    for (int i = 0; i < 300; ++i) {
      ids.push_back(Create(kind.create));
      ASSERT_NE(ids.back(), 0);
      Send(close + std::to_string(ids.back()));
    }
    for (int id : ids) ASSERT_TRUE(test_support::WaitUntil([&] { return Gone(id); })) << id;
    for (int id : ids) EXPECT_FALSE(Registered(id)) << id;
  }
}

// The id of a chat or survey whose close still waits goes to the next one made at once: the
// new one keeps its registration when the old one's close is carried out, and its work
// items run.
TEST_F(ControllerClosingTest, TheNextChatOrSurveyUnderAClosingOnesIdKeepsItsRegistration) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const struct {
    std::string create;
    std::string close;
    std::function<bool(int)> used;  // a work item for the new one reaches the student
  } cases[] = {
      {"createChat:0:lesson", "closeChat:",
       [&](int id) {
         const size_t packets = peer.packets().size();
         Send("inviteToChat:" + std::to_string(id) + ":" + std::to_string(session));
         return peer.WaitForPacketFrom(packets, IsInvitation) >= 0;
       }},
      {"createSurvey:0:{}", "closeSurvey:",
       [&](int id) {
         const size_t packets = peer.packets().size();
         Send("addSessionToSurvey:" + std::to_string(id) + ":" + std::to_string(session));
         Send("sendSurvey:" + std::to_string(id));
         return peer.WaitForPacketFrom(packets, [](const Bytes& p) { return student_peer::U16(p, 0) == 0x0094; }) >= 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    const int old = Create(c.create);
    ASSERT_NE(old, 0);
    int next = 0;
    {
      FreeIdsHeld ids(static_cast<unsigned>(old) >> 16);
      ConnectionThreadsHeld held;
      Send(c.close + std::to_string(old));
      next = Create(c.create);
    }
    ASSERT_EQ(next, old);
    EXPECT_TRUE(test_support::WaitUntil([&] {
      boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats();
      boost::shared_ptr<korvath::CSurveys> surveys = RAZivavIzevevazid::surveys();
      const korvath::Token t = static_cast<korvath::Token>(next);
      // Only the new one is left under the id.
      return (chats && chats->findChat(t) && chats->findChat(t) == chats->getChat(t)) ||
             (surveys && surveys->findSurvey(t) && surveys->findSurvey(t) == surveys->getSurvey(t));
    }));
    EXPECT_TRUE(Registered(next));
    EXPECT_TRUE(c.used(next));
    Send(c.close + std::to_string(next));
    ASSERT_TRUE(test_support::WaitUntil([&] { return Gone(next); }));
    EXPECT_FALSE(Registered(next));
  }
}

// Once closeChat and closeSurvey have been taken, what the student says in that chat or
// answers to that survey is not posted, even while the close itself still waits on the
// connection threads: the id may name a new chat or survey by then.
TEST_F(ControllerClosingTest, NothingAStudentSaysInAChatOrSurveyIsPostedOnceItsCloseIsTaken) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chatId = ChatWith(peer, session);
  const int surveyId = SurveyFor(peer, session);
  const boost::shared_ptr<korvath::CObject> chat = RAZivavIzevevazid::chats()->getChat(chatId);
  const boost::shared_ptr<korvath::CObject> survey = RAZivavIzevevazid::surveys()->getSurvey(surveyId);
  ASSERT_TRUE(chat && survey);

  // While they are open, each kind reaches the page.
  size_t from = browser_.posts().size();
  Deliver(chat, korvath::MSG_CHATJOIN, session);
  Deliver(chat, korvath::MSG_CHAT, session, "open");
  Deliver(survey, korvath::MSG_SURVEY, session, "", 3);
  EXPECT_EQ(ReportsOf(chatId, surveyId, from).size(), 3u);

  {
    ConnectionThreadsHeld held;
    Send("closeChat:" + std::to_string(chatId));
    Send("closeSurvey:" + std::to_string(surveyId));
    from = browser_.posts().size();
    Deliver(chat, korvath::MSG_CHATJOIN, session);
    Deliver(chat, korvath::MSG_CHAT, session, "closed");
    Deliver(survey, korvath::MSG_SURVEY, session, "", 4);
    Deliver(chat, korvath::MSG_CHATLEAVE, session);
    const std::vector<std::string> late = ReportsOf(chatId, surveyId, from);
    EXPECT_TRUE(late.empty()) << late[0];
  }
  EXPECT_TRUE(test_support::WaitUntil([&] { return Gone(chatId) && Gone(surveyId); }));
  const std::vector<std::string> late = ReportsOf(chatId, surveyId, from);
  EXPECT_TRUE(late.empty()) << late[0];
}

// Students keep writing and answering while the page closes their chat and survey: no line
// or answer of a closed one is posted after its close has returned.
TEST_F(ControllerClosingTest, LinesAndAnswersRacingACloseAreNotPostedAfterIt) {
  Start();
  const int kStudents = 3;
  std::vector<std::unique_ptr<StudentPeer>> peers;
  std::vector<int> sessions;
  for (int i = 0; i < kStudents; ++i) {
    peers.emplace_back(new StudentPeer());
    sessions.push_back(Connect(*peers.back()));
  }
  std::atomic<bool> sending{true};
  std::vector<std::thread> students;
  for (int i = 0; i < kStudents; ++i) {
    students.emplace_back([&, i] {
      while (sending) {
        if (!peers[i]->Send(ChatPacket(4, "Ann", "line")) || !peers[i]->Send(AnswerFromStudent(2))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  struct Closed {
    int chat, survey;
    size_t from;  // the posts when both closes had returned
  };
  std::vector<Closed> closed;
  for (int round = 0; round < 10; ++round) {
    size_t scanned = browser_.posts().size();
    const int chat = Create("createChat:0:lesson");
    const int survey = Create("createSurvey:0:{}");
    std::vector<size_t> packets;
    for (const std::unique_ptr<StudentPeer>& peer : peers) packets.push_back(peer->packets().size());
    for (int session : sessions) {
      Send("inviteToChat:" + std::to_string(chat) + ":" + std::to_string(session));
      Send("addSessionToSurvey:" + std::to_string(survey) + ":" + std::to_string(session));
    }
    Send("sendSurvey:" + std::to_string(survey));
    // Every student is in the chat and has the question, so its lines and answers reach them
    // for a while before they close.
    for (int i = 0; i < kStudents; ++i) {
      EXPECT_GE(peers[i]->WaitForPacketFrom(packets[i], IsInvitation), 0);
      EXPECT_GE(peers[i]->WaitForPacketFrom(packets[i], [](const Bytes& p) { return student_peer::U16(p, 0) == 0x0094; }),
                0);
    }
    bool line = false, answer = false;
    EXPECT_TRUE(test_support::WaitUntil([&] {
      // Only what is new since the last look: the page is flooded.
      const std::vector<std::string> posts = browser_.posts();
      for (; scanned < posts.size(); ++scanned) {
        const Event e = ParseEvent(posts[scanned]);
        line = line || (e.nc == 23 && e.value["ChatID"].asString() == std::to_string(chat));
        answer = answer || (e.nc == 41 && e.value["SurveyID"].asString() == std::to_string(survey));
      }
      return line && answer;
    }));
    Send("closeChat:" + std::to_string(chat));
    Send("closeSurvey:" + std::to_string(survey));
    closed.push_back(Closed{chat, survey, browser_.posts().size()});
    // A chat's close takes its members out of the chat they are in by then: the next
    // round's invitations wait for it.
    EXPECT_TRUE(test_support::WaitUntil([&] { return Gone(chat) && Gone(survey); }));
  }
  sending = false;
  for (std::thread& student : students) student.join();
  const std::vector<std::string> posts = browser_.posts();
  std::vector<Event> events;
  for (const std::string& post : posts) events.push_back(ParseEvent(post));
  for (const Closed& c : closed) {
    for (size_t i = c.from; i < events.size(); ++i) {
      const Event& e = events[i];
      EXPECT_FALSE(e.nc == 23 && e.value["ChatID"].asString() == std::to_string(c.chat)) << e.text;
      EXPECT_FALSE(e.nc == 41 && e.value["SurveyID"].asString() == std::to_string(c.survey)) << e.text;
    }
  }
}

// IsSessionChatting taken after closeChat answers as for a closed chat: nothing about the
// chat whose close waits, and "0" about the new chat that has its id already, while the
// session is still in the closing one.
TEST_F(ControllerClosingTest, IsSessionChattingAfterCloseChatAnswersAsForAClosedChat) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = ChatWith(peer, session);
  {
    FreeIdsHeld ids(static_cast<unsigned>(chat) >> 16);
    ConnectionThreadsHeld held;
    Send("closeChat:" + std::to_string(chat));
    browser_.Clear();
    // The work item as a connection thread runs it, here on the test's thread.
    EXPECT_EQ(controller().SendMsgOfTypeViaThread(session, 10, chat), 1);
    EXPECT_TRUE(browser_.posts().empty()) << browser_.posts()[0];

    ASSERT_EQ(Create("createChat:0:next"), chat);
    browser_.Clear();
    EXPECT_EQ(controller().SendMsgOfTypeViaThread(session, 10, chat), 1);
    EXPECT_EQ(browser_.posts(), (std::vector<std::string>{"{\"NC\":\"24\",\"ID\":\"" + std::to_string(session) +
                                                          "\",\"ChatID\":\"" + std::to_string(chat) +
                                                          "\",\"Data\":\"0\"}"}));
  }
  Send("closeChat:" + std::to_string(chat));
  EXPECT_TRUE(test_support::WaitUntil([&] { return Gone(chat); }));
}

// An answer to IsSessionChatting still under way as closeChat is taken: the close waits for
// it, so that once closeChat has returned no NC 24 about the chat is posted any more.
TEST_F(ControllerClosingTest, AnIsSessionChattingAnswerUnderWayIsPostedBeforeCloseChatReturns) {
  Start();
  StudentPeer peer;
  const int session = Connect(peer);
  const int chat = ChatWith(peer, session);
  browser_.HoldPosts([](const std::string& text) { return text.find("\"NC\":\"24\"") != std::string::npos; });
  // The work item as a connection thread runs it.
  std::thread asker([&] { controller().SendMsgOfTypeViaThread(session, 10, chat); });
  ASSERT_TRUE(browser_.WaitUntilHeld());
  std::atomic<bool> closed{false};
  size_t postsWhenClosed = 0;
  std::thread closer([&] {
    Send("closeChat:" + std::to_string(chat));
    postsWhenClosed = browser_.posts().size();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(closed) << "closeChat returned while an answer about the chat was still under way";
  browser_.ReleaseHeld();
  asker.join();
  closer.join();
  const std::vector<std::string> posts = browser_.posts();
  for (size_t i = postsWhenClosed; i < posts.size(); ++i) EXPECT_NE(ParseEvent(posts[i]).nc, 24) << posts[i];
  EXPECT_TRUE(test_support::WaitUntil([&] { return Gone(chat); }));
}

}  // namespace
}  // namespace controller_test
