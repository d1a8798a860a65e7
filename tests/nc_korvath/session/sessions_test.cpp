/*
 * Exercises the session container inside a started core, in two forms: the plain one, whose
 * factories yield no session, and a derived one whose makeSession hands out recording or matching
 * sessions. The tests create, accept, find, close and clear through the container's own calls,
 * then check the outcome by token, with getSession or through the global token registry. The
 * fixture brings up the messager before the core and stops the core after the test body, when the
 * containers held there are already released.
 */
#include "nc_korvath/session/sessions.h"

#include <gtest/gtest.h>

#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/session/qdr_test_session.h"

namespace {

using boost::shared_ptr;
using korvath::CSessions;
using qdr_test::RecordingSession;

// A session that matches every attribute set, or none.
class MatchingSession : public korvath::CQdrSession {
 public:
  // The token is chosen by the caller and passed straight to the base, so the session is known
  // under the number the container gave it.
  MatchingSession(korvath::SessionToken token, bool matches)
      : korvath::CQdrSession(korvath::CObject::Null, token), m_matches(matches) {}
  // Ignores the attributes, so whether findSession accepts this session depends on the flag and
  // not on what the test passes in.
  bool compare(const shared_ptr<korvath::IGettable>&) const override { return m_matches; }
  // Both overrides drop the data and return 0. Declaring them hides the other send overloads of
  // the base, which the using declaration below makes visible again.
  int send(const void*, unsigned, bool) override { return 0; }
  int send(korvath::SendParams&) override { return 0; }
  using korvath::CQdrSession::send;
  int onCtlSessionData(const void*, int) override { return 0; }

 private:
  bool m_matches;
};

// The container with a session factory that yields sessions, recording which
// factory was asked.
class MakingSessions : public CSessions {
 public:
  // Construction has two steps: init runs once a shared_ptr owns the object, and a failed init
  // gives an empty pointer that the tests can assert on.
  static shared_ptr<MakingSessions> create() {
    shared_ptr<MakingSessions> sessions(new MakingSessions());
    if (!sessions->init()) return shared_ptr<MakingSessions>();
    return sessions;
  }
  // Gains one entry per makeSession call, false for a created session and true for an accepted
  // one. It stays empty when the container turns a request down before asking the factory.
  std::vector<bool> accepted;
  // Sessions made from now on match (or not) in findSession.
  bool matching = false;

 protected:
  MakingSessions() : CSessions(korvath::CObject::Null, "made") {}
  shared_ptr<korvath::CSession> makeSession(korvath::SessionToken token, const shared_ptr<korvath::IGettable>&,
                                            const korvath::NotifyCallback&, bool accept) override {
    accepted.push_back(accept);
    // The flag is read at the moment of each call, so one container can hold both kinds: sessions
    // made before it is set stay recording sessions.
    if (matching) return shared_ptr<korvath::CSession>(new MatchingSession(token, true));
    return RecordingSession::create(static_cast<int>(token));
  }
};

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
    // A fatal failure in SetUp keeps the test body from running, while TearDown still runs and
    // calls stop.
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator()));
  }
  void TearDown() override { korvath::core::stop(); }

  shared_ptr<korvath::IGettable> Empty() { return korvath::CDataObject::create(korvath::CObject::Null, ""); }
};

TEST_F(Sessions, TheLibrarysFactoriesMakeNothing) {
  shared_ptr<CSessions> sessions = CSessions::create(korvath::CObject::Null, "library");
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->object_type(), "Sessions");
  EXPECT_EQ(sessions->object_name(), "library");
  EXPECT_EQ(sessions->object_type_attributes(), "");
  EXPECT_FALSE(sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback()));
  EXPECT_FALSE(sessions->acceptSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback()));
  // Nothing was stored, yet the rejection succeeds for one type and fails for the other, so the
  // answer depends on the session type.
  EXPECT_TRUE(sessions->rejectSession(korvath::kQdrSession, Empty()));
  EXPECT_FALSE(sessions->rejectSession(korvath::kRdpSession, Empty()));
  EXPECT_EQ(sessions->nrActiveClientConnections(), 0);
  EXPECT_TRUE(sessions->disconnectAll());
}

TEST_F(Sessions, SessionsAreStoredUnderTokensOfTheContainersCategory) {
  shared_ptr<MakingSessions> sessions = MakingSessions::create();
  ASSERT_TRUE(sessions);
  // The type is refused before makeSession is reached, which the empty record on the next line
  // proves.
  EXPECT_FALSE(sessions->createSession(korvath::kVncSession, Empty(), korvath::NotifyCallback()));
  EXPECT_TRUE(sessions->accepted.empty());
  shared_ptr<korvath::CObject> made = sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  shared_ptr<korvath::CObject> taken = sessions->acceptSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  ASSERT_TRUE(made && taken);
  EXPECT_EQ(sessions->accepted, (std::vector<bool>{false, true}));
  // A token carries its category in the upper 16 bits and a running number in the lower 16. In
  // category 1, for example, a first session 0x10000 is followed by 0x10001.
  EXPECT_EQ(korvath::token::categoryName(made->token() >> 16), "Session");
  EXPECT_EQ(taken->token(), made->token() + 1);
  EXPECT_EQ(sessions->getSession(made->token()), made);
  // The registry resolves the tokens through the container while it lives.
  EXPECT_EQ(korvath::token::deref(taken->token()), taken);
  // The number is copied out because the container is released next. The session itself lives on
  // through made, so the failed deref comes from the missing container and not from a dead
  // session.
  const korvath::Token token = made->token();
  sessions.reset();
  EXPECT_FALSE(korvath::token::deref(token));
}

TEST_F(Sessions, ClosingTwiceSucceedsOnce) {
  shared_ptr<MakingSessions> sessions = MakingSessions::create();
  shared_ptr<korvath::CObject> session = sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  EXPECT_TRUE(sessions->closeSession(session));
  // The first close removed the session from the container, so the second finds nothing. The
  // test's own pointer keeps the object valid, and its token can still be read below.
  EXPECT_FALSE(sessions->closeSession(session));
  EXPECT_FALSE(sessions->getSession(session->token()));
  EXPECT_FALSE(sessions->closeSession(shared_ptr<korvath::CObject>()));
}

TEST_F(Sessions, FindSessionGivesTheSmallerTokenOfTwoMatches) {
  shared_ptr<MakingSessions> sessions = MakingSessions::create();
  // Made while matching is off, this session has a smaller token than the two that follow. The
  // search must pass over it and not simply return the first one stored.
  shared_ptr<korvath::CObject> other = sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  sessions->matching = true;
  shared_ptr<korvath::CObject> first = sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  shared_ptr<korvath::CObject> second = sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback());
  ASSERT_TRUE(other && first && second);
  EXPECT_EQ(sessions->findSession(korvath::kQdrSession, Empty()), first);
  // The stored matching sessions accept any attributes, so it is the requested type that makes
  // this search fail.
  EXPECT_FALSE(sessions->findSession(korvath::kVncSession, Empty()));
  sessions->closeSession(first);
  EXPECT_EQ(sessions->findSession(korvath::kQdrSession, Empty()), second);
}

TEST_F(Sessions, ClearDropsEverySessionAndDisconnectAllKeepsThem) {
  shared_ptr<MakingSessions> sessions = MakingSessions::create();
  std::vector<shared_ptr<korvath::CObject> > made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(sessions->createSession(korvath::kQdrSession, Empty(), korvath::NotifyCallback()));
  }
  EXPECT_TRUE(sessions->disconnectAll());
  // Disconnecting succeeds without removing anything: the three tokens still lead to the same
  // objects. Only clear, below, empties the container.
  for (const shared_ptr<korvath::CObject>& session : made) EXPECT_EQ(sessions->getSession(session->token()), session);
  sessions->clear();
  for (const shared_ptr<korvath::CObject>& session : made) EXPECT_FALSE(sessions->getSession(session->token()));
  EXPECT_FALSE(sessions->closeSession(made[0]));
}

TEST_F(Sessions, OnlyStartAndStopHaveHandlers) {
  shared_ptr<CSessions> sessions = CSessions::create(korvath::CObject::Null, "");
  shared_ptr<korvath::CObject> self = sessions;
  // The return value tells whether a handler took the message. Start and stop are taken even with
  // null arguments.
  EXPECT_TRUE(sessions->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_START, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
  EXPECT_TRUE(sessions->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_STOP, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
  EXPECT_FALSE(sessions->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_NOTIFY, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
}

}  // namespace
