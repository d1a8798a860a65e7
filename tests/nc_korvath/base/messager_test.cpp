/*
 * Tests how messages find their handlers. Each class has a table of rows matching a message and an
 * extra value to a member function, and a derived class tries its own table before its base's.
 * Base also mixes in CNotifyImpl, whose notify() travels as MSG_NOTIFY through the same table to
 * onNotify and from there to the callback. Handlers write to a shared log that the fixture clears,
 * which makes the call order checkable. Sending to an ordinary object runs the handler before the
 * send returns, while sending to a thread object queues the message until that thread fetches it.
 */
#include "nc_korvath/base/messager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "nc_korvath/base/notify_impl.h"

namespace {

using boost::shared_ptr;
using korvath::CBaseObject;
using korvath::CMessage;
using korvath::CObject;
using korvath::MessageArgs;
using korvath::MessageHandlerEntry;

std::vector<std::string> g_calls;

class Base : public CBaseObject, protected korvath::CNotifyImpl<Base> {
 public:
  Base() : CBaseObject(CObject::Null, "Base", "", ""), korvath::CNotifyImpl<Base>("base") {}

  // Makes the object itself the target of its notifications. setNotifier() can later point them at
  // another object.
  void arm(const korvath::NotifyCallback& cb) { korvath::CNotifyImpl<Base>::init(self(), cb); }
  // The token travels as the context argument. Without a token it is 0xFFFFFFFF, which the cast
  // turns into the -1 the callback test expects.
  bool fire(int code, int extra) { return notify(code, 0, static_cast<int>(token()), extra); }
  using korvath::CNotifyImpl<Base>::reset;
  using korvath::CNotifyImpl<Base>::setNotifier;

  void onChat(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) { g_calls.push_back("Base::onChat"); }
  void onChatJoin(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) {
    g_calls.push_back("Base::onChatJoin begin");
    // A nested send runs to completion inside this handler.
    korvath::messager::getInstance()->sendMessage(self(), korvath::MSG_CHATLEAVE);
    g_calls.push_back("Base::onChatJoin end");
  }
  void onChatLeave(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) {
    g_calls.push_back("Base::onChatLeave");
  }
  void onEvent(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) { g_calls.push_back("Base::onEvent"); }

  bool messageHandlerInvoker(const CMessage& m) override {
    return korvath::invokeMessageHandler<Base>(*this, m_messagehandlers, m);
  }

  static const MessageHandlerEntry<Base> m_messagehandlers[];
};

// The array is declared without a bound, so the search in messageHandlerInvoker can't know its
// length. The MSG_NULL row marks the end and has to stay last; a row added after it would not be
// found.
const MessageHandlerEntry<Base> Base::m_messagehandlers[] = {
    {korvath::MSG_NOTIFY, 0, {&Base::onNotify}},
    {korvath::MSG_CHAT, 0, {&Base::onChat}},
    {korvath::MSG_CHATJOIN, 0, {&Base::onChatJoin}},
    {korvath::MSG_CHATLEAVE, 0, {&Base::onChatLeave}},
    {korvath::MSG_EVENT, 14, {&Base::onEvent}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

class Derived : public Base {
 public:
  void onDerivedChat(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) {
    g_calls.push_back("Derived::onChat");
  }

  // Returning at the first match is what lets a derived row replace the base row for the same
  // message. Messages without a row here fall through to the base table.
  bool messageHandlerInvoker(const CMessage& m) override {
    if (korvath::invokeMessageHandler<Derived>(*this, m_messagehandlers, m)) return true;
    return Base::messageHandlerInvoker(m);
  }

  static const MessageHandlerEntry<Derived> m_messagehandlers[];
};

const MessageHandlerEntry<Derived> Derived::m_messagehandlers[] = {
    {korvath::MSG_CHAT, 0, {&Derived::onDerivedChat}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

class Messager : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    g_calls.clear();
  }
  shared_ptr<korvath::messager> msgr() { return korvath::messager::getInstance(); }
};

TEST_F(Messager, DerivedRowShadowsBaseRowAndBaseRowsStillServe) {
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  EXPECT_TRUE(msgr()->sendMessage(d, korvath::MSG_CHAT));
  EXPECT_TRUE(msgr()->sendMessage(d, korvath::MSG_CHATLEAVE));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Derived::onChat", "Base::onChatLeave"}));
}

TEST_F(Messager, UnmatchedMessagesAndExtrasAreDroppedButReportedSent) {
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  // A synchronous send carries extra 0, so the MSG_EVENT row with extra 14 never matches.
  EXPECT_TRUE(msgr()->sendMessage(d, korvath::MSG_EVENT));
  // No table has a row for this message. The result is still true, so it says that there was a
  // target, not that a handler ran.
  EXPECT_TRUE(msgr()->sendMessage(d, korvath::MSG_SURVEY));
  EXPECT_TRUE(g_calls.empty());
  // Built by hand and given straight to the invoker, because this is how the extra value 14 can be
  // set to match the row.
  CMessage event(korvath::MSG_EVENT, d, shared_ptr<CObject>(), shared_ptr<MessageArgs>(), 14);
  EXPECT_TRUE(d->messageHandlerInvoker(event));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Base::onEvent"}));
}

TEST_F(Messager, EmptyTargetAndMissingArgumentsAreSafe) {
  EXPECT_FALSE(msgr()->sendMessage(shared_ptr<CObject>(), korvath::MSG_CHAT));
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  int calls = 0;
  // Armed on purpose: without a callback the count would stay 0 whatever onNotify did.
  d->arm([&](int, int, int, int) { ++calls; });
  // MSG_NOTIFY without its arguments reaches onNotify, which must not dereference them.
  EXPECT_TRUE(msgr()->sendMessage(d, korvath::MSG_NOTIFY));
  EXPECT_EQ(calls, 0);
}

TEST_F(Messager, NestedSendFinishesInsideTheOuterHandler) {
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  msgr()->sendMessage(d, korvath::MSG_CHATJOIN);
  // The leave entry stands between begin and end, which a queued nested send would not produce.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Base::onChatJoin begin", "Base::onChatLeave",
                                               "Base::onChatJoin end"}));
}

TEST_F(Messager, NotificationReachesCallbackWhichMayReenterTheOwner) {
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  std::vector<int> seen;
  d->arm([&](int code, int error, int context, int extra) {
    seen.insert(seen.end(), {code, error, context, extra});
    // Re-entering the owner from its own callback: send to it and reset it.
    msgr()->sendMessage(d, korvath::MSG_CHAT);
    // The owner drops its registration while its callback is still running, so the notification
    // must survive losing it halfway.
    d->reset();
  });
  EXPECT_TRUE(d->fire(korvath::CN_CHAT, 7));
  // The four values are code, error, context and extra, with -1 standing for the unset token.
  EXPECT_EQ(seen, (std::vector<int>{1, 0, -1, 7}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Derived::onChat"}));
  // After reset nothing is sent.
  EXPECT_FALSE(d->fire(korvath::CN_CHAT, 8));
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(Messager, NotifyWhoseNotifierIsGoneSendsNothing) {
  shared_ptr<Derived> d = boost::make_shared<Derived>();
  int calls = 0;
  d->arm([&](int, int, int, int) { ++calls; });
  shared_ptr<Derived> other = boost::make_shared<Derived>();
  d->setNotifier(other);
  // Releases the last reference. The notifier is not kept alive by d, so the next notify finds no
  // target and returns false.
  other.reset();
  EXPECT_FALSE(d->fire(1, 0));
  EXPECT_EQ(calls, 0);
}

TEST_F(Messager, QueuedSideDeliversInOrderAndStopsAtQuit) {
  // Naming a thread object as the target selects the queued path, here with the test's own thread
  // as the receiver.
  shared_ptr<korvath::thread> me = korvath::thread::current_thread();
  msgr()->sendMessage(me, korvath::MSG_HELLO);
  msgr()->sendMessage(me, korvath::MSG_QUIT);
  shared_ptr<CMessage> m;
  EXPECT_TRUE(msgr()->getMessage(m, me->get_id()));
  EXPECT_EQ(m->message(), korvath::MSG_HELLO);
  // The quit makes getMessage return false, yet the message is still handed out through m.
  EXPECT_FALSE(msgr()->getMessage(m, me->get_id()));
  EXPECT_EQ(m->message(), korvath::MSG_QUIT);

  // Must be queued before run(), which works on this same thread and would otherwise have nothing
  // to end it.
  msgr()->sendMessage(me, korvath::MSG_QUIT);
  korvath::CMessageLoop loop;
  loop.run();  // returns at the quit without dispatching it
}

}  // namespace
