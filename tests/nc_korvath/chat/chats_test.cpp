// The chat container: tokens of its own category, closing and clearing, and the lock order
// between a chat telling its owner and the container closing that chat on another thread.

#include "nc_korvath/chat/chats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "support/classroom_fakes.h"
#include "support/wait_until.h"

namespace {

using boost::shared_ptr;
using classroom_test::FakeSession;
using classroom_test::FakeSessions;
using classroom_test::Journal;
using classroom_test::Owner;
using korvath::CChat;
using korvath::CChats;
using korvath::CDataObject;
using korvath::CObject;
using korvath::IChat;
using korvath::MessageArgsWithData;
using korvath::Token;
typedef std::vector<std::string> Calls;

const korvath::SessionToken kA = 0x10001, kB = 0x10002;

class ChatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    journal = boost::make_shared<Journal>();
    sessions = boost::make_shared<FakeSessions>();
    a = FakeSession::create(kA, "A", journal);
    b = FakeSession::create(kB, "B", journal);
    sessions->add(a);
    sessions->add(b);
    korvath::core::setSessions(sessions);
    chats = CChats::create(CObject::Null, "");
    ASSERT_TRUE(chats);
  }
  void TearDown() override {
    if (chats) chats->clear();
    korvath::core::setSessions(shared_ptr<CObject>());
  }

  shared_ptr<CObject> newChat() { return chats->createChat(classroom_test::values(), owner.callback()); }

  void say(const shared_ptr<CObject>& chat, const shared_ptr<CObject>& from, const std::string& text) {
    shared_ptr<CDataObject> packet = classroom_test::values();
    packet->setTaggedVal(korvath::tagName, std::string("Ann"));
    packet->setTaggedVal(korvath::tagText, text);
    korvath::messager::getInstance()->sendMessage(chat, korvath::MSG_CHAT, from,
                                                  MessageArgsWithData<shared_ptr<CDataObject> >::create(packet));
  }

  Owner owner;
  shared_ptr<Journal> journal;
  shared_ptr<FakeSessions> sessions;
  shared_ptr<FakeSession> a, b;
  shared_ptr<CChats> chats;
};

TEST_F(ChatsTest, ChatsTakeTokensOfTheirOwnCategoryInTurn) {
  const unsigned category = chats->tokenCategory();
  ASSERT_NE(category, korvath::kNoToken);
  EXPECT_EQ(korvath::token::categoryName(category), "Chat");
  EXPECT_EQ(chats->object_type(), "Chats");

  shared_ptr<CObject> first = newChat();
  shared_ptr<CObject> second = newChat();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->token(), category << 16);
  EXPECT_EQ(second->token(), (category << 16) | 1u);
  EXPECT_EQ(chats->getChat(first->token()), first);
  EXPECT_EQ(korvath::token::deref(second->token()), second);

  // A closed chat's token is given back, not reused.
  EXPECT_TRUE(chats->closeChat(first));
  EXPECT_EQ(newChat()->token(), (category << 16) | 2u);
  EXPECT_FALSE(korvath::token::deref(first->token()));
}

// A console that runs all day wraps the chat counter: the chat still open keeps its id, and
// what is sent to that id reaches it, not a chat made later.
TEST_F(ChatsTest, AfterTheCounterWrapsAnOpenChatKeepsItsIdToItself) {
  shared_ptr<CObject> first = newChat();
  ASSERT_TRUE(first);
  for (unsigned i = 1; i < 65536; ++i) ASSERT_TRUE(chats->closeChat(newChat()));

  shared_ptr<CObject> next = newChat();
  ASSERT_TRUE(next);
  EXPECT_NE(next->token(), first->token());
  EXPECT_EQ(next->token(), first->token() + 1);
  EXPECT_EQ(chats->getChat(first->token()), first);
  EXPECT_EQ(chats->getChat(next->token()), next);
  shared_ptr<IChat> open = boost::dynamic_pointer_cast<IChat>(chats->getChat(first->token()));
  ASSERT_TRUE(open);
  ASSERT_EQ(open->invite(kA), 0);
  EXPECT_EQ(a->chat(), first);
}

// With every number of the category held no chat is made, and none with a shared id; one
// closed makes room for one.
TEST_F(ChatsTest, WithEveryIdInUseNoChatIsMadeUntilOneCloses) {
  shared_ptr<CObject> first = newChat();
  ASSERT_TRUE(first);
  // The other 65535 numbers, held as chats would hold them.
  std::vector<Token> held;
  for (unsigned i = 1; i < 65536; ++i) held.push_back(korvath::token::alloc(chats->tokenCategory()));
  EXPECT_EQ(held.back(), (chats->tokenCategory() << 16) | 0xFFFFu);

  EXPECT_FALSE(newChat());
  EXPECT_EQ(chats->getChat(first->token()), first);
  ASSERT_TRUE(chats->closeChat(first));
  shared_ptr<CObject> again = newChat();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token(), first->token());
  EXPECT_FALSE(newChat());
  for (Token t : held) korvath::token::dealloc(t);
}

TEST_F(ChatsTest, ClosingEndsEveryMembershipAndForgetsTheChat) {
  shared_ptr<CObject> chat = newChat();
  shared_ptr<IChat> face = boost::dynamic_pointer_cast<IChat>(chat);
  ASSERT_EQ(face->invite(kA), 0);
  ASSERT_EQ(face->invite(kB), 0);
  journal->clear();

  EXPECT_TRUE(chats->closeChat(chat));
  EXPECT_EQ(journal->entries(), (Calls{"A.closeChat", "B.closeChat"}));
  EXPECT_FALSE(a->chat());
  EXPECT_FALSE(chats->getChat(chat->token()));
  EXPECT_FALSE(chats->closeChat(chat));
  EXPECT_FALSE(chats->closeChat(shared_ptr<CObject>()));

  // A chat of another container is not this one's to close.
  shared_ptr<CChats> others = CChats::create(CObject::Null, "others");
  shared_ptr<CObject> foreign = others->createChat(classroom_test::values(), owner.callback());
  EXPECT_FALSE(chats->closeChat(foreign));
  EXPECT_EQ(others->getChat(foreign->token()), foreign);
}

TEST_F(ChatsTest, AClosedChatStillHeardThroughASessionReachesNoOwner) {
  shared_ptr<CObject> chat = newChat();
  ASSERT_EQ(boost::dynamic_pointer_cast<IChat>(chat)->invite(kA), 0);
  ASSERT_TRUE(chats->closeChat(chat));
  // The student's side had not heard yet and sends on.
  say(chat, a, "still here");
  EXPECT_TRUE(owner.seen().empty());
}

// A session ends (it leaves the list, then every chat lets go of it) right after a chat has
// looked it up for an invitation: the chat must not take it in afterwards and keep it.
TEST_F(ChatsTest, ASessionThatEndsWhileItIsInvitedIsNotKept) {
  shared_ptr<classroom_test::SessionsEndingAfterLookup> ending =
      boost::make_shared<classroom_test::SessionsEndingAfterLookup>();
  ending->add(a);
  ending->add(b);
  korvath::core::setSessions(ending);
  sessions->remove(kA);
  shared_ptr<IChat> chat = boost::dynamic_pointer_cast<IChat>(newChat());
  ending->afterLookup = [&] {
    // As the controller ends a session.
    ending->remove(kA);
    chats->forgetMember(a);
  };
  EXPECT_EQ(chat->invite(kA), -1);
  ASSERT_EQ(chat->invite(kB), 0);
  // The chat's lines reach its one member, and nothing keeps the ended session.
  journal->clear();
  chat->send("hello");
  EXPECT_EQ(journal->entries(), (Calls{"B.sendChat(hello|)"}));
  EXPECT_FALSE(a->chat());
  const boost::weak_ptr<FakeSession> ended(a);
  a.reset();
  EXPECT_TRUE(ended.expired());
}

TEST_F(ChatsTest, ClearClosesAndForgetsEveryChat) {
  shared_ptr<CObject> first = newChat();
  shared_ptr<CObject> second = newChat();
  ASSERT_EQ(boost::dynamic_pointer_cast<IChat>(first)->invite(kA), 0);
  ASSERT_EQ(boost::dynamic_pointer_cast<IChat>(second)->invite(kB), 0);
  journal->clear();
  chats->clear();
  EXPECT_EQ(journal->entries(), (Calls{"A.closeChat", "B.closeChat"}));
  EXPECT_FALSE(chats->getChat(first->token()));
  EXPECT_FALSE(korvath::token::deref(second->token()));
  say(first, a, "late");
  EXPECT_TRUE(owner.seen().empty());
}

TEST_F(ChatsTest, TheContainerHandlesNoMessageAndRejectsNothing) {
  EXPECT_TRUE(chats->rejectChat(classroom_test::values()));
  EXPECT_FALSE(chats->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_CHAT, chats, a, shared_ptr<korvath::MessageArgs>(), 0)));
}

TEST_F(ChatsTest, ItsCategoryGoesWithTheContainer) {
  const unsigned category = chats->tokenCategory();
  const Token t = newChat()->token();
  chats->clear();
  chats.reset();
  EXPECT_EQ(korvath::token::categoryName(category), "???");
  EXPECT_FALSE(korvath::token::deref(t));
}

// Thread 1 delivers a student's line: the chat holds its lock while its owner runs, and the
// owner asks the container for the chat. Meanwhile thread 2 closes that chat through the
// container, which needs the chat lock. The container must not hold its own lock meanwhile.
TEST_F(ChatsTest, ClosingWhileTheOwnerIsBeingToldDoesNotDeadlock) {
  shared_ptr<CObject> chat = newChat();
  ASSERT_EQ(boost::dynamic_pointer_cast<IChat>(chat)->invite(kA), 0);
  const Token t = chat->token();

  std::future<bool> closer;
  bool lookedUp = false;
  owner.reaction = [&](int, int, int, int) {
    closer = std::async(std::launch::async, [this, chat] { return chats->closeChat(chat); });
    // Give the closer time to reach the chat lock that this thread holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    chats->getChat(t);
    lookedUp = true;
  };
  std::future<void> speaker = std::async(std::launch::async, [&] { say(chat, a, "hello"); });
  if (speaker.wait_for(std::chrono::milliseconds(test_support::kGenerousWaitMs)) != std::future_status::ready) {
    ADD_FAILURE() << "the chat and its container deadlocked";
    std::_Exit(1);
  }
  ASSERT_TRUE(closer.valid());
  if (closer.wait_for(std::chrono::milliseconds(test_support::kGenerousWaitMs)) != std::future_status::ready) {
    ADD_FAILURE() << "closing the chat never finished";
    std::_Exit(1);
  }
  EXPECT_TRUE(lookedUp);
  EXPECT_TRUE(closer.get());
  EXPECT_FALSE(chats->getChat(t));
}

}  // namespace
