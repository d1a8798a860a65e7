/*
 * Checks a session's state apart from its node: construction defaults, status, the operations that
 * do nothing in the base, and message handling. Messages take two routes here. Some tests call the
 * handler invoker directly to see which table row matches, and others send through the messager to
 * see the notification arrive at the callback given to init or attach. The messager therefore has
 * to be initialised before any test runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/messager.h"
#include "session_base_probe.h"

namespace session_base_test {
namespace {

using boost::shared_ptr;
using korvath::CMessage;
using korvath::CObject;
using korvath::MessageArgs;
using korvath::SessionStatus;

class SessionBaseState : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    ASSERT_TRUE(startCore());
  }
};

TEST_F(SessionBaseState, ConstructionDefaults) {
  shared_ptr<korvath::CObject> parent = namedObject("List");
  // Built directly because create() always passes a null parent. The token is wider than 16 bits,
  // so a session that kept only the low half would report 5.
  shared_ptr<ProbeSession> s = boost::make_shared<ProbeSession>(parent, 0x10005u);
  EXPECT_EQ(s->token(), 0x10005u);
  EXPECT_EQ(s->type(), korvath::kQdrSession);
  EXPECT_EQ(s->status(), korvath::kSessionInitializing);
  EXPECT_EQ(s->transportSessionId(), -1);
  EXPECT_FALSE(s->node());
  EXPECT_EQ(s->parent(), parent);
  EXPECT_EQ(s->object_type(), "Session");
  EXPECT_EQ(s->object_type_attributes(), "");
  EXPECT_EQ(s->object_name(), "");
  EXPECT_TRUE(s->isA());
  EXPECT_FALSE(s->isChatting());
  EXPECT_FALSE(s->isViewing());
  EXPECT_FALSE(s->chat());
  EXPECT_FALSE(s->survey());
  EXPECT_FALSE(s->view());
  EXPECT_FALSE(s->thumbview());
  EXPECT_FALSE(s->inventory());
  // There is no node to ask before init, so the comparison is false even for empty attributes.
  EXPECT_FALSE(s->compare(values()));
  EXPECT_EQ(s->transportIdent(), kUndefinedTransport);
  // Through the interface the object answers the same.
  shared_ptr<korvath::ISession> i = s;
  EXPECT_EQ(i->object_type(), "Session");
  EXPECT_EQ(i->type(), korvath::kQdrSession);
}

TEST_F(SessionBaseState, OnlyConnectedCountsAsConnected) {
  shared_ptr<ProbeSession> s = ProbeSession::create();
  // Steps through the statuses as integers, so it covers those numbered from the first to the last
  // named here; one added outside that range would go untested.
  for (int v = korvath::kSessionInitializing; v <= korvath::kSessionReconnecting; ++v) {
    const SessionStatus status = static_cast<SessionStatus>(v);
    s->setStatus(status);
    EXPECT_EQ(s->status(), status);
    // Starts at a value other than the expected one in all passes but the last, so a getStatus
    // that returned 0 without writing would be noticed.
    SessionStatus out = korvath::kSessionReconnecting;
    EXPECT_EQ(s->getStatus(&out), 0);
    EXPECT_EQ(out, status);
    EXPECT_EQ(s->isConnected(), status == korvath::kSessionConnected) << "status " << v;
  }
}

TEST_F(SessionBaseState, GetStatusWithoutAnOutputReportsFailure) {
  shared_ptr<ProbeSession> s = ProbeSession::create();
  // Any nonzero result will do; the point is that a null output is reported and not written
  // through.
  EXPECT_NE(s->getStatus(nullptr), 0);
}

TEST_F(SessionBaseState, TransportIdentIsTheTransportTag) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  s->setTaggedVal(korvath::tagTransport, static_cast<int>(kTCCTL));
  EXPECT_EQ(s->transportIdent(), kTCCTL);
}

TEST_F(SessionBaseState, InterfaceDefaultsDoNothing) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  shared_ptr<korvath::CDataObject> v = values();
  shared_ptr<CObject> o = namedObject("Thing");
  EXPECT_EQ(s->close(), 0);
  EXPECT_EQ(s->connect(), 0);
  EXPECT_EQ(s->disconnect(), 0);
  EXPECT_EQ(s->message(v), 0);
  EXPECT_EQ(s->jsonMessage(v), 0);
  EXPECT_EQ(s->invokeAction(v), 0);
  EXPECT_EQ(s->requestToChat(), 0);
  EXPECT_EQ(s->inviteToChat(o), 0);
  EXPECT_EQ(s->closeChat(), 0);
  EXPECT_EQ(s->joinChat(o), 0);
  EXPECT_EQ(s->leaveChat(), 0);
  EXPECT_EQ(s->sendChat(std::string("hi")), 0);
  EXPECT_EQ(s->isSessionChatting(3), 0);
  EXPECT_EQ(s->refreshInventory(), 0);
  EXPECT_EQ(s->cancelInventory(), 0);
  EXPECT_EQ(s->sendKey(korvath::Key_Escape, true), 0);
  EXPECT_EQ(s->sendChar(0x41), 0);
  EXPECT_EQ(s->sendMouseMove(1, 2), 0);
  EXPECT_EQ(s->sendMouseClick(1), 0);
  EXPECT_EQ(s->sendMouseClickAt(1, 2, 3), 0);
  EXPECT_EQ(s->sendMouseWheel(-1), 0);
  EXPECT_EQ(s->getMonitorCount(), 0);
  // Filled with distinct values first: getMonitorInfo returns false and must leave the caller's
  // structure as it was, which the checks on left, bottom and name confirm.
  korvath::MonitorInfo info(1, 2, 3, 4);
  info.name = "left";
  EXPECT_FALSE(s->getMonitorInfo(0, &info));
  EXPECT_EQ(info.left, 1);
  EXPECT_EQ(info.bottom, 4);
  EXPECT_EQ(info.name, "left");
  EXPECT_FALSE(s->getMonitorInfo(0, nullptr));
  // The cast picks the IGettable overload of the base; the probe's own sendSurvey takes a CObject.
  EXPECT_EQ(s->sendSurvey(boost::static_pointer_cast<korvath::IGettable>(v)), 0);
  EXPECT_EQ(s->sendSurveyResponse(0, v), 0);
  EXPECT_EQ(s->attachHciDevice(o), 0);
  EXPECT_EQ(s->detachHciDevice(o), 0);
  s->updateMode();
  s->handleWinData("x", 1);
  // Null data with zero length must be accepted as well.
  s->handleWinData(nullptr, 0);
  s->poll();
  s->tickle();
  // None of the calls above, connect and close included, may move the status.
  EXPECT_EQ(s->status(), korvath::kSessionInitializing);
}

// Handler rows of the base; a derived table is walked first and falls through to them.
class ChainedSession : public ProbeSession {
 public:
  ChainedSession() : ProbeSession(CObject::Null, 9) {}

  void onOwnNotify(const shared_ptr<CObject>&, const shared_ptr<MessageArgs>&) { ++ownNotify; }

  // A match in the derived table returns at once, so the base handler for the same message does
  // not run. Only an unmatched message goes on to the base table.
  bool messageHandlerInvoker(const CMessage& m) override {
    if (korvath::invokeMessageHandler<ChainedSession>(*this, m_messagehandlers, m)) return true;
    return korvath::CSession::messageHandlerInvoker(m);
  }

  int ownNotify = 0;
  static const korvath::MessageHandlerEntry<ChainedSession> m_messagehandlers[];
};

// The MSG_NULL row marks the end of the table, so new rows belong above it.
const korvath::MessageHandlerEntry<ChainedSession> ChainedSession::m_messagehandlers[] = {
    {korvath::MSG_NOTIFY, 0, {&ChainedSession::onOwnNotify}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

// The target serves as both object arguments of the message. Note the order: extra comes before
// args here but after them in CMessage.
CMessage messageTo(const shared_ptr<CObject>& target, korvath::Message m, int extra = 0,
                   const shared_ptr<MessageArgs>& args = shared_ptr<MessageArgs>()) {
  return CMessage(m, target, target, args, extra);
}

TEST_F(SessionBaseState, HandlerTableMatchesItsFiveRowsOnly) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  for (korvath::Message m : {korvath::MSG_NOTIFY, korvath::MSG_CONNECT, korvath::MSG_DISCONNECT, korvath::MSG_ACCEPT,
                             korvath::MSG_REJECT}) {
    // No arguments are attached, so this also requires the five base handlers to accept a null
    // args pointer.
    EXPECT_TRUE(s->messageHandlerInvoker(messageTo(s, m))) << m;
    // The extra value is part of the match: the same message with 1 in place of 0 finds no row.
    EXPECT_FALSE(s->messageHandlerInvoker(messageTo(s, m, 1))) << m;
  }
  // MSG_NULL is included because a walk that compared the end marker like an ordinary row would
  // wrongly report it as handled.
  for (korvath::Message m : {korvath::MSG_ACCEPTED, korvath::MSG_REJECTED, korvath::MSG_CHAT, korvath::MSG_NULL}) {
    EXPECT_FALSE(s->messageHandlerInvoker(messageTo(s, m))) << m;
  }
  EXPECT_EQ(s->status(), korvath::kSessionInitializing);
}

TEST_F(SessionBaseState, DerivedTableIsWalkedBeforeTheBase) {
  shared_ptr<ChainedSession> s = boost::make_shared<ChainedSession>();
  int callbacks = 0;
  s->init(values(), [&](int, int, int, int) { ++callbacks; }, kClient);
  shared_ptr<MessageArgs> args = korvath::NotifyMessageArgs::create(korvath::CN_SOS, 0, 9, 0);
  EXPECT_TRUE(s->messageHandlerInvoker(messageTo(s, korvath::MSG_NOTIFY, 0, args)));
  EXPECT_EQ(s->ownNotify, 1);
  // The callback belongs to the base's notify handler, and the derived row has already taken the
  // message.
  EXPECT_EQ(callbacks, 0);
  // Has no row in the derived table and is found in the base; MSG_CHAT, next, is in neither.
  EXPECT_TRUE(s->messageHandlerInvoker(messageTo(s, korvath::MSG_CONNECT)));
  EXPECT_FALSE(s->messageHandlerInvoker(messageTo(s, korvath::MSG_CHAT)));
}

TEST_F(SessionBaseState, NotificationsReachTheCallbackAndAttachReplacesIt) {
  std::vector<int> first;
  std::vector<int> second;
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised(
      4, [&](int n, int e, int c, int x) { first.insert(first.end(), {n, e, c, x}); });
  shared_ptr<korvath::messager> m = korvath::messager::getInstance();
  // Delivery is complete when sendMessage returns, as the check on the next line needs no waiting
  // or polling.
  m->sendMessage(s, korvath::MSG_NOTIFY, s, korvath::NotifyMessageArgs::create(korvath::CN_SOS, 0, 4, 11));
  EXPECT_EQ(first, (std::vector<int>{korvath::CN_SOS, 0, 4, 11}));

  // Replaces the token and the callback together. The new callback stores just two of its four
  // values.
  s->attach(0x20001u, [&](int n, int, int c, int) { second.insert(second.end(), {n, c}); });
  EXPECT_EQ(s->token(), 0x20001u);
  m->sendMessage(s, korvath::MSG_NOTIFY, s, korvath::NotifyMessageArgs::create(korvath::CN_SOS_CANCELLED, 0, 5, 0));
  // Still the four numbers of the first notification, so the old callback was not called again.
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(second, (std::vector<int>{korvath::CN_SOS_CANCELLED, 5}));
}

}  // namespace
}  // namespace session_base_test
