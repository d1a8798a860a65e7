// A chat driving real protocol sessions: the packets each student is sent when the chat
// invites, relays a line, introduces a newcomer and closes.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "nc_korvath/chat/chats.h"
#include "nc_korvath/session/qdr_test_session.h"
#include "pp/simple_thread.h"
#include "support/classroom_fakes.h"

namespace {

using boost::shared_ptr;
using classroom_test::FakeSessions;
using classroom_test::Notification;
using classroom_test::Owner;
using korvath::CObject;
using korvath::IChat;
using qdr_test::RecordingSession;
using qdr_test::u16At;
using qdr_test::u32At;

struct ChatPacket {
  unsigned subtype;
  uint32_t chatId;
  std::string sender;
  std::string text;
  bool operator==(const ChatPacket& o) const {
    return subtype == o.subtype && chatId == o.chatId && sender == o.sender && text == o.text;
  }
};

std::ostream& operator<<(std::ostream& os, const ChatPacket& p) {
  return os << "{" << p.subtype << "," << p.chatId << "," << p.sender << "," << p.text << "}";
}

// The chat packets a session wrote, read from the protocol's layout.
std::vector<ChatPacket> chatPackets(const RecordingSession& session) {
  std::vector<ChatPacket> out;
  for (const qdr_test::SentPacket& p : session.sent) {
    if (p.bytes.size() < 26 || u16At(p.bytes, 0) != 0x0082u) continue;
    const std::string text = p.bytes.size() > 26 ? std::string(p.bytes.c_str() + 26) : std::string();
    out.push_back(ChatPacket{u32At(p.bytes, 6), u32At(p.bytes, 2), std::string(p.bytes.c_str() + 10), text});
  }
  return out;
}

class ChatWithProtocolSessions : public qdr_test::QdrSessionTest {
 protected:
  void SetUp() override {
    qdr_test::QdrSessionTest::SetUp();
    ann = session;
    ann->setTaggedVal(korvath::tagClientName, std::string("Ann"));
    bob = RecordingSession::create(0x10003);
    bob->setTaggedVal(korvath::tagClientName, std::string("Bob"));
    registry = boost::make_shared<FakeSessions>();
    registry->add(ann);
    registry->add(bob);
    korvath::core::setSessions(registry);
    chats = korvath::CChats::create(CObject::Null, "");
    chat = chats->createChat(classroom_test::values(), owner.callback());
    face = boost::dynamic_pointer_cast<IChat>(chat);
  }
  void TearDown() override {
    chats->clear();
    face.reset();
    chat.reset();
    korvath::core::setSessions(shared_ptr<CObject>());
    registry.reset();
    ann.reset();
    bob.reset();
    qdr_test::QdrSessionTest::TearDown();
  }

  Owner owner;
  shared_ptr<RecordingSession> ann, bob;
  shared_ptr<FakeSessions> registry;
  shared_ptr<korvath::CChats> chats;
  shared_ptr<CObject> chat;
  shared_ptr<IChat> face;
};

TEST_F(ChatWithProtocolSessions, InviteRelayJoinAndClose) {
  ASSERT_EQ(face->invite(ann->token()), 0);
  ASSERT_EQ(face->invite(bob->token()), 0);
  EXPECT_EQ(ann->chat(), chat);
  EXPECT_EQ(chatPackets(*ann), (std::vector<ChatPacket>{{1, 1, "Teacher", ""}}));

  // Ann's line: the owner hears it, Bob is sent it under Ann's name, Ann is sent nothing.
  std::string heard;
  owner.reaction = [&](int code, int, int, int key) {
    shared_ptr<korvath::IGettable> data = boost::dynamic_pointer_cast<korvath::IGettable>(face->getNotificationData(key));
    if (code == korvath::CN_CHAT && data) heard = data->getTaggedVal(korvath::tagText, "");
  };
  ann->receive(qdr_test::chatPacket(4, 1, "Ann", "hello"));
  EXPECT_EQ(heard, "hello");
  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_CHAT, 0, static_cast<int>(chat->token()), 1}}));
  EXPECT_EQ(chatPackets(*ann).size(), 1u);
  EXPECT_EQ(chatPackets(*bob).back(), (ChatPacket{4, 1, "Ann", "hello"}));

  // Bob joins: Ann learns of Bob; Bob learns of the console, then of Ann.
  ann->sent.clear();
  bob->sent.clear();
  bob->receive(qdr_test::chatPacket(2, 1, "Bob"));
  EXPECT_EQ(chatPackets(*ann), (std::vector<ChatPacket>{{2, 1, "Bob", ""}}));
  EXPECT_EQ(chatPackets(*bob), (std::vector<ChatPacket>{{2, 1, "Teacher", ""}, {2, 1, "Ann", ""}}));

  ann->sent.clear();
  bob->sent.clear();
  EXPECT_TRUE(chats->closeChat(chat));
  // The close carries the chat's own data, which names nobody.
  EXPECT_EQ(chatPackets(*ann), (std::vector<ChatPacket>{{5, 1, "", ""}}));
  EXPECT_EQ(chatPackets(*bob), (std::vector<ChatPacket>{{5, 1, "", ""}}));
  EXPECT_FALSE(ann->chat());
  EXPECT_FALSE(bob->chat());
}

// A student closes its chat window (subtype 5) just as the teacher moves it on. The close,
// handed on once its pause is over, belongs to the chat it closed: it ends the session's
// part in that chat while the session is still in it, and leaves a chat the teacher has
// moved it to alone.
TEST_F(ChatWithProtocolSessions, AStudentsChatCloseStaysWithTheChatItClosed) {
  shared_ptr<CObject> next = chats->createChat(classroom_test::values(), owner.callback());
  shared_ptr<IChat> nextFace = boost::dynamic_pointer_cast<IChat>(next);
  enum Move { kStays, kInvitedElsewhere, kEjectedThenInvited, kInvitedElsewhereThenClosesThat };
  const struct {
    Move move;
    shared_ptr<CObject> chatAfter;
    std::vector<ChatPacket> sentAfterMove;
  } cases[] = {
      // Still in the chat it closed: told the console left (subtype 3), and out of it.
      {kStays, shared_ptr<CObject>(), {{3, 1, "Teacher", ""}}},
      {kInvitedElsewhere, next, {}},
      {kEjectedThenInvited, next, {}},
      // Its close of the next chat, while the first close still waits, is not taken for a
      // repeat of that one.
      {kInvitedElsewhereThenClosesThat, shared_ptr<CObject>(), {{3, 1, "Teacher", ""}}},
  };
  struct ShortPause {
    ShortPause() { korvath::CQdrSession::setChatClosePauseForTesting(1); }
    ~ShortPause() { korvath::CQdrSession::setChatClosePauseForTesting(-1); }
  } pause;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.move));
    ASSERT_EQ(face->invite(ann->token()), 0);
    pp::SimpleThread thread(pp::InstanceHandle(3));
    ASSERT_TRUE(thread.Start());
    std::promise<void> looked;
    // All on the loop that waits out the pause, so the move comes before the close's turn
    // whatever the timing; the look is due after the close.
    thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) {
      ann->receive(qdr_test::chatPacket(5, 1, "Ann"));
      if (c.move == kEjectedThenInvited) face->eject(ann->token());
      if (c.move != kStays) nextFace->invite(ann->token());
      ann->sent.clear();
      if (c.move == kInvitedElsewhereThenClosesThat) ann->receive(qdr_test::chatPacket(5, 1, "Ann"));
      thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) { looked.set_value(); }), 50);
    }));
    ASSERT_EQ(looked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    thread.Join();
    EXPECT_EQ(ann->chat(), c.chatAfter);
    EXPECT_EQ(chatPackets(*ann), c.sentAfterMove);
    face->ejectAll();
    nextFace->ejectAll();
    ann->sent.clear();
  }
}

}  // namespace
