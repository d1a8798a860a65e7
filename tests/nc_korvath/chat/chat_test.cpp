// One chat with fake member sessions: invitations, ejections, the console's lines, what
// students do (lines, joins, leaves, closes) and what the owner is told of it.

#include "nc_korvath/chat/chat.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "nc_korvath/base/messager.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/core/core.h"
#include "support/classroom_fakes.h"

namespace {

using boost::shared_ptr;
using classroom_test::FakeSession;
using classroom_test::FakeSessions;
using classroom_test::Journal;
using classroom_test::Notification;
using classroom_test::Owner;
using korvath::CChat;
using korvath::CChats;
using korvath::CDataObject;
using korvath::CObject;
using korvath::IChat;
using korvath::IGettable;
using korvath::MessageArgs;
using korvath::MessageArgsWithData;
typedef std::vector<std::string> Calls;

// The ascending values matter, because a chat tells its members in token order, so the expected
// call lists read A, B, C. kNobody is not put in the session registry; it serves as a token that
// resolves to nothing, and as the token of a session nobody invited.
const korvath::SessionToken kA = 0x10001, kB = 0x10002, kC = 0x10003, kNobody = 0x10009;

// Each test gets a running core, three registered sessions and one open chat with no members.
// Effects are checked at two ends: the shared journal shows which calls reached the sessions and
// in what order, and the owner records the notifications.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    shared_ptr<CDataObject> config = classroom_test::values();
    // This name comes back as the sender in the lines the console sends, as in
    // "A.sendChat(...|Teacher)".
    config->setTaggedVal(korvath::tagOperatorName, std::string("Teacher"));
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator()));
    journal = boost::make_shared<Journal>();
    sessions = boost::make_shared<FakeSessions>();
    a = FakeSession::create(kA, "A", journal);
    b = FakeSession::create(kB, "B", journal);
    c = FakeSession::create(kC, "C", journal);
    sessions->add(a);
    sessions->add(b);
    sessions->add(c);
    // invite() is given only a token and finds the session through this registry, so it has to be
    // set before a test invites.
    korvath::core::setSessions(sessions);
    chats = CChats::create(CObject::Null, "");
    ASSERT_TRUE(chats);
    chatObject = chats->createChat(classroom_test::values(), owner.callback());
    chat = boost::dynamic_pointer_cast<CChat>(chatObject);
    ASSERT_TRUE(chat);
  }

  // The chats are cleared while the session registry and the core are still in place, because
  // closing a chat calls its remaining members.
  void TearDown() override {
    chats->clear();
    korvath::core::setSessions(shared_ptr<CObject>());
    korvath::core::stop();
  }

  // Notifications carry the token as their context, which is not the tagChatID value. The first
  // chat has the id 1, while its token is the container's category shifted left by 16 bits.
  int chatId() const { return static_cast<int>(chat->token()); }

  // Clears the journal at the end, so a test's expected calls start after the three invitations. A
  // failed assertion here returns only from this helper, not from the test.
  void inviteAll() {
    ASSERT_EQ(chat->invite(kA), 0);
    ASSERT_EQ(chat->invite(kB), 0);
    ASSERT_EQ(chat->invite(kC), 0);
    journal->clear();
  }

  // As the protocol session delivers a student's chat packet.
  void deliver(korvath::Message message, const shared_ptr<CObject>& from, const std::string& name,
               const std::string& text = "") {
    // The packet's name is separate from the session's own name. Tests pass "Bob" for session B to
    // show which is used where: the owner is given "Bob", while the other members are sent B.
    // Results are read straight after this returns, so the tests rely on the message being handled
    // within the send.
    shared_ptr<CDataObject> packet = classroom_test::values();
    packet->setTaggedVal(korvath::tagChatID, 1);
    packet->setTaggedVal(korvath::tagName, name);
    if (message == korvath::MSG_CHAT) packet->setTaggedVal(korvath::tagText, text);
    korvath::messager::getInstance()->sendMessage(chatObject, message, from,
                                                  MessageArgsWithData<shared_ptr<CDataObject> >::create(packet));
  }

  // The members, as ejectAll tells them in token order.
  Calls membersTold() {
    // This uses up the membership: afterwards the chat is empty, so it belongs at the end of a
    // test. A member whose close call fails would also cut the list short, since ejectAll stops
    // calling at the first failure.
    journal->clear();
    chat->ejectAll();
    Calls told = journal->entries();
    journal->clear();
    return told;
  }

  // Declared before the chats, so it is destroyed after them; the chats are created with its
  // callback.
  Owner owner;
  shared_ptr<Journal> journal;
  shared_ptr<FakeSessions> sessions;
  shared_ptr<FakeSession> a, b, c;
  shared_ptr<CChats> chats;
  shared_ptr<CObject> chatObject;
  shared_ptr<CChat> chat;
};

TEST_F(ChatTest, DataCarriesTheChatIdAndTopicOfTheAttributes) {
  EXPECT_EQ(chat->object_type(), "Chat");
  EXPECT_EQ(chat->getTaggedVal(korvath::tagChatID, 0), 1);
  EXPECT_TRUE(chat->hasTaggedVal(korvath::tagChatTopic));
  // The default "x" tells a stored empty topic from a missing one: a missing topic would come back
  // as "x".
  EXPECT_EQ(chat->getTaggedVal(korvath::tagChatTopic, "x"), "");

  shared_ptr<CDataObject> attributes = classroom_test::values();
  attributes->setTaggedVal(korvath::tagChatID, 7);
  attributes->setTaggedVal(korvath::tagChatTopic, std::string("Maths"));
  shared_ptr<IGettable> other = boost::dynamic_pointer_cast<IGettable>(chats->createChat(attributes, owner.callback()));
  ASSERT_TRUE(other);
  // The id given in the attributes replaces the default 1. It is data only and does not set the
  // token.
  EXPECT_EQ(other->getTaggedVal(korvath::tagChatID, 0), 7);
  EXPECT_EQ(other->getTaggedVal(korvath::tagChatTopic, ""), "Maths");
}

TEST_F(ChatTest, InviteResolvesTheSessionAndAddsItOnlyWhenItAccepts) {
  // An unknown token gives -1 without any session being called, which is why the journal below
  // starts with B.
  EXPECT_EQ(chat->invite(kNobody), -1);
  b->inviteResult = 7;
  // A refusal by the session is handed back unchanged, so a caller can tell 7 from the chat's own
  // -1.
  EXPECT_EQ(chat->invite(kB), 7);
  EXPECT_EQ(chat->invite(kA), 0);
  EXPECT_EQ(chat->invite(kA), 0);
  EXPECT_EQ(a->chat(), chatObject);
  EXPECT_EQ(journal->entries(), (Calls{"B.inviteToChat", "A.inviteToChat", "A.inviteToChat"}));
  // Invited twice, a member once; the refusing session is no member.
  EXPECT_EQ(membersTold(), (Calls{"A.closeChat"}));
}

TEST_F(ChatTest, InviteWithoutAUsableSessionContainerIsRefused) {
  korvath::core::setSessions(shared_ptr<CObject>());
  EXPECT_EQ(chat->invite(kA), -1);
  // Something registered that is no session container.
  korvath::core::setSessions(classroom_test::values());
  EXPECT_EQ(chat->invite(kA), -1);
  // A container whose entry is no session.
  shared_ptr<FakeSessions> odd = boost::make_shared<FakeSessions>();
  shared_ptr<CDataObject> notASession = classroom_test::values();
  odd->add(notASession);
  korvath::core::setSessions(odd);
  EXPECT_EQ(chat->invite(notASession->token()), -1);
  EXPECT_TRUE(journal->entries().empty());
  EXPECT_TRUE(membersTold().empty());
}

TEST_F(ChatTest, EjectTellsAMemberAndRemovesIt) {
  // A is registered but not invited. Membership decides here, not the registry, so the session is
  // not called.
  EXPECT_EQ(chat->eject(kA), -1);
  EXPECT_TRUE(journal->entries().empty());
  inviteAll();
  b->closeChatResult = 3;
  // The session's own result does not matter: the member is gone.
  EXPECT_EQ(chat->eject(kB), 0);
  EXPECT_EQ(chat->eject(kB), -1);
  EXPECT_EQ(journal->entries(), (Calls{"B.closeChat"}));
  EXPECT_FALSE(b->chat());
  EXPECT_EQ(membersTold(), (Calls{"A.closeChat", "C.closeChat"}));
}

TEST_F(ChatTest, EjectAllStopsCallingAfterAFailureButRemovesEveryone) {
  // With no members there is nothing to fail, so the result is 0.
  EXPECT_EQ(chat->ejectAll(), 0);
  inviteAll();
  a->closeChatResult = 9;
  // A comes first in token order and fails with 9, so B and C are never called. They are removed
  // all the same, as the two -1 results below show.
  EXPECT_EQ(chat->ejectAll(), 9);
  EXPECT_EQ(journal->entries(), (Calls{"A.closeChat"}));
  EXPECT_EQ(chat->eject(kB), -1);
  EXPECT_EQ(chat->eject(kC), -1);

  // With every call succeeding, the result is the last call's.
  a->closeChatResult = 0;
  // Everyone was removed, so all three can be invited again. This also clears the first round's
  // "A.closeChat" from the journal.
  inviteAll();
  EXPECT_EQ(chat->ejectAll(), 0);
  EXPECT_EQ(journal->entries(), (Calls{"A.closeChat", "B.closeChat", "C.closeChat"}));
}

// The way out depends on how the chat began. Members of a created chat get closeChat; those of an
// accepted chat get leaveChat, both for a single eject and for ejectAll, and the session's result
// is passed on in the same way.
TEST_F(ChatTest, AnAcceptedChatLeavesWhereItsOwnChatCloses) {
  shared_ptr<CDataObject> attributes = classroom_test::values();
  attributes->setTaggedVal(korvath::tagSession, static_cast<int>(kA));
  shared_ptr<IChat> accepted = boost::dynamic_pointer_cast<IChat>(chats->acceptChat(attributes, owner.callback()));
  ASSERT_TRUE(accepted);
  // Joining through the attributes makes no member.
  EXPECT_EQ(accepted->eject(kA), -1);
  ASSERT_EQ(accepted->invite(kA), 0);
  ASSERT_EQ(accepted->invite(kB), 0);
  journal->clear();
  EXPECT_EQ(accepted->eject(kA), 0);
  b->leaveChatResult = 4;
  EXPECT_EQ(accepted->ejectAll(), 4);
  EXPECT_EQ(journal->entries(), (Calls{"A.leaveChat(-)", "B.leaveChat(-)"}));
}

TEST_F(ChatTest, SendRelaysTheUnconvertedTextWithTheOperatorName) {
  inviteAll();
  EXPECT_EQ(chat->send(""), 0);
  // Not empty as given, empty once converted for the wire.
  EXPECT_EQ(chat->send(std::string("\0hidden", 7)), 0);
  EXPECT_TRUE(journal->entries().empty());

  const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD";  // UTF-8, converted only by the sessions
  EXPECT_EQ(chat->send(text), 0);
  EXPECT_EQ(journal->entries(), (Calls{"A.sendChat(" + text + "|Teacher)", "B.sendChat(" + text + "|Teacher)",
                                       "C.sendChat(" + text + "|Teacher)"}));
  ASSERT_EQ(chat->ejectAll(), 0);
  // The console's own line is no student line.
  korvath::ChatElementList lines;
  chat->receive(-1, &lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(owner.seen().empty());
}

TEST_F(ChatTest, AStudentLineIsQueuedNotifiedAndRelayedToTheOthers) {
  inviteAll();
  shared_ptr<korvath::CObject> data;
  owner.reaction = [&](int, int, int context, int key) {
    // The owner finds the chat from the notification's context alone, which works because the
    // context is the chat's token.
    shared_ptr<IChat> found = boost::dynamic_pointer_cast<IChat>(chats->getChat(static_cast<korvath::ChatToken>(context)));
    data = found ? found->getNotificationData(key) : shared_ptr<CObject>();
  };
  deliver(korvath::MSG_CHAT, b, "Bob", "hello");

  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_CHAT, 0, chatId(), 1}}));
  shared_ptr<IGettable> values = boost::dynamic_pointer_cast<IGettable>(data);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->getTaggedVal(korvath::tagChatMember, ""), "Bob");
  EXPECT_EQ(values->getTaggedVal(korvath::tagText, ""), "hello");
  EXPECT_EQ(values->getTaggedVal(korvath::tagSession, 0), static_cast<int>(kB));
  // B is left out because it sent the line.
  EXPECT_EQ(journal->entries(), (Calls{"A.sendChat(hello|B)", "C.sendChat(hello|B)"}));

  // The next line takes the next key; a sender that is no member is still heard and relayed.
  journal->clear();
  shared_ptr<FakeSession> stranger = FakeSession::create(kNobody, "X", journal);
  // Nobody is left out this time, since the sender is not among the members, so all three are sent
  // the line.
  deliver(korvath::MSG_CHAT, stranger, "Xena", "hi");
  EXPECT_EQ(owner.seen().back(), (Notification{korvath::CN_CHAT, 0, chatId(), 2}));
  EXPECT_EQ(journal->entries(), (Calls{"A.sendChat(hi|X)", "B.sendChat(hi|X)", "C.sendChat(hi|X)"}));

  korvath::ChatElementList lines;
  // Fetching the first line's notification data did not take it out of the history: both lines are
  // still there to receive.
  EXPECT_EQ(chat->receive(-1, &lines), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.front().member, "Bob");
  EXPECT_EQ(lines.front().text, "hello");
  EXPECT_EQ(lines.back().member, "Xena");
}

TEST_F(ChatTest, NotificationDataIsHandedOutOnceAndNotKeptPastTheCallback) {
  std::vector<bool> fetched;
  int lastKey = 0;
  owner.reaction = [&](int, int, int, int key) {
    lastKey = key;
    fetched.push_back(static_cast<bool>(chat->getNotificationData(key)));
    fetched.push_back(static_cast<bool>(chat->getNotificationData(key)));
  };
  deliver(korvath::MSG_CHAT, a, "Ann", "one");
  EXPECT_EQ(fetched, (std::vector<bool>{true, false}));

  // An owner that does not fetch leaves nothing behind.
  owner.reaction = [&](int, int, int, int key) { lastKey = key; };
  deliver(korvath::MSG_CHAT, a, "Ann", "two");
  deliver(korvath::MSG_CHATJOIN, a, "Ann");
  // Lines and joins draw on one counter: "one" took key 1, "two" took 2 and the join took 3.
  EXPECT_EQ(lastKey, 3);
  for (int key = 0; key <= 3; ++key) EXPECT_FALSE(chat->getNotificationData(key)) << key;
}

TEST_F(ChatTest, AJoinIntroducesTheNewcomerAndTheMembersToEachOther) {
  inviteAll();
  shared_ptr<korvath::IGettable> data;
  owner.reaction = [&](int, int, int, int key) {
    data = boost::dynamic_pointer_cast<IGettable>(chat->getNotificationData(key));
  };
  deliver(korvath::MSG_CHATJOIN, a, "Ann");
  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_CHATMEMBERJOINED, 0, chatId(), 1}}));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->getTaggedVal(korvath::tagChatMember, ""), "Ann");
  EXPECT_EQ(data->getTaggedVal(korvath::tagSession, 0), static_cast<int>(kA));
  // The order is fixed: first the members learn of the newcomer, then the newcomer learns of the
  // console (the dash), then of each other member in token order.
  EXPECT_EQ(journal->entries(), (Calls{"B.joinChat(A)", "C.joinChat(A)", "A.joinChat(-)", "A.joinChat(B)",
                                       "A.joinChat(C)"}));
  // A join changes no membership.
  EXPECT_EQ(membersTold(), (Calls{"A.closeChat", "B.closeChat", "C.closeChat"}));
}

TEST_F(ChatTest, ALeaveFromAMemberRemovesItAndTellsTheOthers) {
  inviteAll();
  // Unlike a line, a leave from a non-member is dropped entirely: the owner is not told and
  // nothing is relayed.
  deliver(korvath::MSG_CHATLEAVE, FakeSession::create(kNobody, "X", journal), "Xena");
  EXPECT_TRUE(owner.seen().empty());
  EXPECT_TRUE(journal->entries().empty());

  shared_ptr<CObject> data;
  owner.reaction = [&](int, int, int, int key) { data = chat->getNotificationData(key); };
  deliver(korvath::MSG_CHATLEAVE, b, "Bob");
  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_CHATMEMBERLEFT, 0, chatId(), 1}}));
  shared_ptr<CDataObject> values = boost::dynamic_pointer_cast<CDataObject>(data);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->object_name(), "ChatMember");
  EXPECT_EQ(values->getTaggedVal(korvath::tagChatMember, ""), "Bob");
  EXPECT_EQ(values->getTaggedVal(korvath::tagSession, 0), static_cast<int>(kB));
  EXPECT_EQ(journal->entries(), (Calls{"A.leaveChat(B)", "C.leaveChat(B)"}));
  EXPECT_EQ(membersTold(), (Calls{"A.closeChat", "C.closeChat"}));
}

TEST_F(ChatTest, AStudentClosingItsWindowLeavesButStaysAMember) {
  inviteAll();
  ASSERT_EQ(c->chat(), chatObject);
  deliver(korvath::MSG_CHATCLOSE, c, "Cid");
  // The key is 0 here, unlike the 1 of a first line, join or leave in the other tests.
  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_CHATCLOSE, 0, chatId(), 0}}));
  EXPECT_EQ(journal->entries(), (Calls{"C.leaveChat(-)"}));
  EXPECT_FALSE(c->chat());
  // C has already left the chat on its own side, yet it is still called, because only the chat's
  // member list decides who is told.
  EXPECT_EQ(membersTold(), (Calls{"A.closeChat", "B.closeChat", "C.closeChat"}));
}

TEST_F(ChatTest, MessagesWithoutSenderOrDataAreSafe) {
  inviteAll();
  // The sender is missing although the data is there. The line is neither queued nor notified, so
  // it does not appear in the count of two below.
  korvath::messager::getInstance()->sendMessage(chatObject, korvath::MSG_CHAT, shared_ptr<CObject>(),
                                                MessageArgsWithData<shared_ptr<CDataObject> >::create(
                                                    classroom_test::values()));
  korvath::messager::getInstance()->sendMessage(chatObject, korvath::MSG_CHATJOIN);
  korvath::messager::getInstance()->sendMessage(chatObject, korvath::MSG_CHATLEAVE);
  EXPECT_TRUE(journal->entries().empty());
  EXPECT_TRUE(owner.seen().empty());

  // Without arguments the name and text read as empty.
  korvath::messager::getInstance()->sendMessage(chatObject, korvath::MSG_CHAT, a);
  korvath::messager::getInstance()->sendMessage(chatObject, korvath::MSG_CHAT, a,
                                                MessageArgsWithData<shared_ptr<CDataObject> >::create(
                                                    shared_ptr<CDataObject>()));
  korvath::ChatElementList lines;
  chat->receive(-1, &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.front().member, "");
  EXPECT_EQ(lines.front().text, "");
  EXPECT_EQ(owner.seen().size(), 2u);
}

TEST_F(ChatTest, ReceiveMovesTheOldestLinesFirst) {
  for (int i = 0; i < 5; ++i) deliver(korvath::MSG_CHAT, a, "Ann", std::to_string(i));
  korvath::ChatElementList lines;
  // Only -1 means everything; another negative count moves nothing.
  EXPECT_EQ(chat->receive(-2, &lines), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(chat->receive(2, &lines), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.front().text, "0");
  EXPECT_EQ(lines.back().text, "1");
  EXPECT_EQ(chat->receive(-1, &lines), 0);
  // Received lines are appended to the caller's list, which is not cleared first: the 2 from
  // before and the 3 remaining make 5.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back().text, "4");
  EXPECT_EQ(chat->receive(-1, &lines), 0);
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(chat->receive(-1, nullptr), 0);
}

TEST_F(ChatTest, TheHistoryKeepsTheNewestLines) {
  const size_t extra = 5;
  for (size_t i = 0; i < CChat::kMaxHistory + extra; ++i) deliver(korvath::MSG_CHAT, a, "Ann", std::to_string(i));
  korvath::ChatElementList lines;
  chat->receive(-1, &lines);
  ASSERT_EQ(lines.size(), CChat::kMaxHistory);
  EXPECT_EQ(lines.front().text, std::to_string(extra));
  EXPECT_EQ(lines.back().text, std::to_string(CChat::kMaxHistory + extra - 1));
}

TEST_F(ChatTest, AfterCloseNoStudentReachesTheOwner) {
  inviteAll();
  chat->close();
  EXPECT_EQ(journal->entries(), (Calls{"A.closeChat", "B.closeChat", "C.closeChat"}));
  journal->clear();
  deliver(korvath::MSG_CHAT, a, "Ann", "late");
  deliver(korvath::MSG_CHATJOIN, a, "Ann");
  deliver(korvath::MSG_CHATCLOSE, a, "Ann");
  EXPECT_TRUE(owner.seen().empty());
  // No members are left to relay to; the joiner is still told of the chat.
  EXPECT_EQ(journal->entries(), (Calls{"A.joinChat(-)", "A.leaveChat(-)"}));
  // Keys 1 and 2 are those the late line and the late join would have taken; after the close no
  // data is kept under them.
  EXPECT_FALSE(chat->getNotificationData(1));
  EXPECT_FALSE(chat->getNotificationData(2));
}

TEST_F(ChatTest, TheOwnerMayReenterTheChatWhileItHoldsItsLock) {
  inviteAll();
  std::vector<std::string> replies;
  // This runs on the thread that is delivering B's line, inside the chat's lock, so each call back
  // into the chat has to take that lock a second time.
  owner.reaction = [&](int code, int, int context, int key) {
    shared_ptr<IChat> found = boost::dynamic_pointer_cast<IChat>(chats->getChat(static_cast<korvath::ChatToken>(context)));
    ASSERT_TRUE(found);
    shared_ptr<IGettable> data = boost::dynamic_pointer_cast<IGettable>(found->getNotificationData(key));
    ASSERT_TRUE(data);
    if (code != korvath::CN_CHAT) return;
    // Answering at once: relays to every member under the same, re-taken lock.
    found->send("re: " + data->getTaggedVal(korvath::tagText, ""));
    korvath::ChatElementList lines;
    // The line is queued before the owner is told, so it can be received here already. The owner's
    // own reply is not queued, which leaves only "q".
    found->receive(-1, &lines);
    for (const korvath::ChatElement& line : lines) replies.push_back(line.text);
  };
  deliver(korvath::MSG_CHAT, b, "Bob", "q");
  EXPECT_EQ(replies, (std::vector<std::string>{"q"}));
  // The owner is told before the line is relayed, so an immediate reply overtakes it: A and C are
  // sent "re: q" before "q". B gets the reply but not its own line.
  EXPECT_EQ(journal->entries(), (Calls{"A.sendChat(re: q|Teacher)", "B.sendChat(re: q|Teacher)",
                                       "C.sendChat(re: q|Teacher)", "A.sendChat(q|B)", "C.sendChat(q|B)"}));
}

TEST_F(ChatTest, OnlyItsOwnMessagesAreHandled) {
  EXPECT_FALSE(chat->messageHandlerInvoker(korvath::CMessage(korvath::MSG_SURVEY, chat, a, shared_ptr<MessageArgs>(), 0)));
  // The same message kind is declined when the last argument is 1 instead of 0, so the kind alone
  // does not decide.
  EXPECT_FALSE(chat->messageHandlerInvoker(korvath::CMessage(korvath::MSG_CHAT, chat, a, shared_ptr<MessageArgs>(), 1)));
  EXPECT_TRUE(chat->messageHandlerInvoker(korvath::CMessage(korvath::MSG_CHATCLOSE, chat, a, shared_ptr<MessageArgs>(), 0)));
}

TEST(ChatElementTest, DescribesItselfAsAStyledJsonObject) {
  korvath::ChatElement line;
  line.member = "Ann";
  // The quotes would break the JSON if they were not escaped; parsing the result back proves that
  // they are.
  line.text = "say \"hi\"";
  Json::Value parsed;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse(line.to_string(), parsed));
  EXPECT_EQ(parsed["_class"].asString(), "ChatElement");
  EXPECT_EQ(parsed["member"].asString(), "Ann");
  EXPECT_EQ(parsed["text"].asString(), "say \"hi\"");
  // A line break shows the styled form, as compact output would be a single line here.
  EXPECT_NE(line.to_string().find('\n'), std::string::npos);
}

}  // namespace
