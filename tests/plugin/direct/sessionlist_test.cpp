/*
 * Exercises the session list against a running core: how ids are handed out, found, exhausted and
 * given back, and how the keep-alive walks behave while other threads use the list. The
 * SessionList fixture starts the core and builds a fresh list for each test, then drops the list
 * before stopping the core. Tests get ordinary sessions through Make, or insert a recording
 * KeepAliveProbe under a chosen id through Probe. Probes write to a log owned by the fixture, and
 * a probe can be held inside tickle until the test thread releases it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/page/MessageController.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "support/session_list_category.h"
#include "support/wait_until.h"

namespace {

using boost::shared_ptr;

class SilentListener : public ZA_ZUdazoveRarovuvo {
 public:
  void OnCommandProcessed(int, int) override {}
  void OnDisconnected(int) override {}
  void OnSocketError(int, int, int) override {}
  void OnAnnounceClient(const std::string&, int) override {}
};

// A session whose keep-alive calls are recorded, and can be held inside.
class KeepAliveProbe : public NC_QdrSession {
 public:
  // Both the log and its mutex are borrowed as raw pointers from the fixture, so they must outlive
  // the probe and any walk still calling into it.
  KeepAliveProbe(const shared_ptr<korvath::CObject>& parent, unsigned id, std::vector<std::string>* log,
                 std::mutex* mutex)
      : NC_QdrSession(pp::InstanceHandle(1), parent, id), log_(log), mutex_(mutex) {}

  void poll() override { Log("poll"); }
  // The call is logged before the hold check, so a held tickle is already on record. Once inside,
  // it raises entered and sleeps until Release or the timeout; the time limit keeps a failed test
  // from hanging forever.
  void tickle() override {
    Log("tickle");
    if (!hold) return;
    std::unique_lock<std::mutex> lock(gate_);
    entered = true;
    cond_.notify_all();
    cond_.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs), [&] { return released; });
  }
  // The flag is set under the gate and stays set, so a Release that comes before the wait still
  // lets tickle through, as do later calls.
  void Release() {
    std::lock_guard<std::mutex> guard(gate_);
    released = true;
    cond_.notify_all();
  }
  // Returns false if no tickle arrived within the time limit. Testing the flag rather than relying
  // on the notification means an entry that happened before this call is still seen.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(gate_);
    return cond_.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs), [&] { return entered; });
  }

  // Read by tickle without a lock, so set it before starting the thread that runs the walk.
  bool hold = false;

 private:
  void Log(const std::string& what) {
    std::lock_guard<std::mutex> guard(*mutex_);
    log_->push_back(what + " " + std::to_string(token()));
  }
  std::vector<std::string>* log_;
  std::mutex* mutex_;
  std::mutex gate_;
  std::condition_variable cond_;
  bool entered = false;
  bool released = false;
};

class SessionList : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope with a
  // list that was never created.
  void SetUp() override {
    korvath::messager::initialize();
    shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator()));
    list_ = DA_Dividodo::create(1, korvath::CObject::Null, "");
    ASSERT_TRUE(list_);
  }
  // The list goes first, while the core is still up. Sessions held in a test's local variables are
  // already released by then, because the test body has returned.
  void TearDown() override {
    list_.reset();
    korvath::core::stop();
  }

  // Sessions keep the addresses of the fixture's controller and listener, so both must outlive
  // every session made here.
  shared_ptr<NC_QdrSession> Make() { return list_->CreateNewSession(&messages_, false, &listener_); }

  // Bypasses CreateNewSession so that a subclass can be inserted and the caller can pick the id.
  shared_ptr<KeepAliveProbe> Probe(int id) {
    shared_ptr<KeepAliveProbe> probe(new KeepAliveProbe(list_, static_cast<unsigned>(id), &log_, &logMutex_));
    probe->InitSession(id);
    list_->AddNewSession(id, probe);
    return probe;
  }

  MessageController messages_{nullptr, 0};
  SilentListener listener_;
  test_support::KeptSessionCategory keptCategory_;
  shared_ptr<DA_Dividodo> list_;
  std::vector<std::string> log_;
  std::mutex logMutex_;
};

TEST_F(SessionList, SessionsGetConsecutiveIdsOfTheSessionCategory) {
  shared_ptr<NC_QdrSession> first = Make();
  shared_ptr<NC_QdrSession> second = Make();
  ASSERT_TRUE(first && second);
  const unsigned id = first->token();
  // The category sits in the upper 16 bits and a counter in the lower 16. The first session
  // therefore has counter 0 and the second counter 1 in the same category.
  EXPECT_EQ(id & 0xFFFFu, 0u);
  EXPECT_EQ(korvath::token::categoryName(id >> 16), "Session");
  EXPECT_EQ(second->token(), id + 1);
  EXPECT_EQ(first->transportSessionId(), static_cast<int>(id));
  EXPECT_EQ(list_->FindSession(static_cast<int>(id)), first);
  EXPECT_EQ(list_->FindSession(static_cast<int>(id + 1)), second);
  EXPECT_EQ(list_->getSession(id), boost::static_pointer_cast<korvath::CObject>(first));
  EXPECT_EQ(first->m_pMessageController, &messages_);
  EXPECT_EQ(first->m_pListener, &listener_);
  EXPECT_EQ(first->parent(), boost::static_pointer_cast<korvath::CObject>(list_));
  EXPECT_FALSE(first->IsGatewayConnection());
  // The fallback is 0, so reading 928 proves the tag was really set on the new session.
  EXPECT_EQ(first->getTaggedVal(korvath::tagMaxTransportPacket, 0), 928);
  EXPECT_EQ(first->status(), korvath::kSessionInitializing);
  EXPECT_EQ(list_->object_type(), "Sessions");
}

TEST_F(SessionList, RemovedSessionsAreNotFoundButHeldOnesStayUsable) {
  shared_ptr<NC_QdrSession> session = Make();
  const int id = static_cast<int>(session->token());
  EXPECT_FALSE(list_->FindSession(id + 100));
  list_->RemoveSession(id);
  // Removing an id that is already gone must be harmless.
  list_->RemoveSession(id);
  EXPECT_FALSE(list_->FindSession(id));
  EXPECT_FALSE(list_->getSession(static_cast<unsigned>(id)));
  session->setTaggedVal(korvath::tagText, std::string("still here"));
  EXPECT_EQ(session->getTaggedVal(korvath::tagText, ""), "still here");
}

// Reconnects all day wrap the session counter: the session still in the list keeps its id
// to itself, so commands for it never reach a later session.
TEST_F(SessionList, AfterTheCounterWrapsALiveSessionKeepsItsId) {
  shared_ptr<NC_QdrSession> first = Make();
  ASSERT_TRUE(first);
  // Real sessions come and go at the start and at the end of the round; the numbers
  // between are taken and given back as theirs would be (a session costs time under the
  // sanitizers and emulators).
  const unsigned category = first->token() >> 16;
  // The first session holds counter 0, and these 65535 rounds use 1 to 65535 once each. The next
  // allocation wraps to 0, finds it taken and moves on to 1, hence the expected first id plus one.
  // Only 198 rounds, 99 at each end, build real sessions.
  for (unsigned i = 1; i < 65536; ++i) {
    if (i < 100 || i > 65436) {
      shared_ptr<NC_QdrSession> passing = Make();
      ASSERT_TRUE(passing);
      list_->RemoveSession(static_cast<int>(passing->token()));
    } else {
      korvath::token::dealloc(korvath::token::alloc(category));
    }
  }
  shared_ptr<NC_QdrSession> next = Make();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->token(), first->token() + 1);
  EXPECT_EQ(list_->FindSession(static_cast<int>(first->token())), first);
  EXPECT_EQ(list_->FindSession(static_cast<int>(next->token())), next);
}

// With every session id in use the list makes no session; a removed one makes room.
TEST_F(SessionList, WithEveryIdInUseNoSessionIsMadeUntilOneIsRemoved) {
  shared_ptr<NC_QdrSession> first = Make();
  ASSERT_TRUE(first);
  const unsigned category = first->token() >> 16;
  std::vector<korvath::Token> held;
  // Together with the first session's counter 0, these 65535 tokens fill all 65536 numbers of the
  // category.
  for (unsigned i = 1; i < 65536; ++i) held.push_back(korvath::token::alloc(category));
  EXPECT_EQ(held.back(), (category << 16) | 0xFFFFu);

  EXPECT_FALSE(Make());
  std::vector<unsigned int> ids;
  list_->getSessions(ids);
  EXPECT_EQ(ids, std::vector<unsigned int>{first->token()});
  list_->RemoveSession(static_cast<int>(first->token()));
  list_->RemoveSession(static_cast<int>(first->token()));  // gives nothing back a second time
  // The id comes back on removal, not on destruction: the variable first still owns the old
  // session object while the new one takes its number.
  shared_ptr<NC_QdrSession> again = Make();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token(), first->token());
  // Had the double removal freed the number twice, a further session could be made here.
  EXPECT_FALSE(Make());
  // The tokens are plain numbers with no owner to release them, so they are handed back by hand.
  for (korvath::Token t : held) korvath::token::dealloc(t);
}

TEST_F(SessionList, AnIdThatIsTakenKeepsItsSession) {
  shared_ptr<NC_QdrSession> session = Make();
  const int id = static_cast<int>(session->token());
  shared_ptr<NC_QdrSession> other(new NC_QdrSession(pp::InstanceHandle(1), list_, static_cast<unsigned>(id)));
  // Inserting under an occupied id leaves the earlier session in place; the newcomer is not
  // stored.
  list_->AddNewSession(id, other);
  EXPECT_EQ(list_->FindSession(id), session);
}

TEST_F(SessionList, GetSessionsAppendsTheIdsInAscendingOrder) {
  // The 7 put in beforehand shows that getSessions appends: an empty list leaves the vector as it
  // was, and later ids follow the 7.
  std::vector<unsigned int> ids(1, 7u);
  list_->getSessions(ids);
  EXPECT_EQ(ids, std::vector<unsigned int>{7u});
  shared_ptr<NC_QdrSession> a = Make();
  shared_ptr<NC_QdrSession> b = Make();
  list_->getSessions(ids);
  EXPECT_EQ(ids, (std::vector<unsigned int>{7u, a->token(), b->token()}));
}

TEST_F(SessionList, TheContainerInterfaceMakesAndClosesNothing) {
  shared_ptr<NC_QdrSession> a = Make();
  shared_ptr<NC_QdrSession> b = Make();
  list_->clear();
  EXPECT_TRUE(list_->FindSession(static_cast<int>(a->token())));
  EXPECT_FALSE(list_->createSession(korvath::kQdrSession, shared_ptr<korvath::IGettable>(), korvath::NotifyCallback()));
  EXPECT_FALSE(list_->acceptSession(korvath::kQdrSession, shared_ptr<korvath::IGettable>(), korvath::NotifyCallback()));
  EXPECT_TRUE(list_->rejectSession(korvath::kQdrSession, shared_ptr<korvath::IGettable>()));
  EXPECT_FALSE(list_->closeSession(a));
  // Reports success, yet the lookup below still finds the session.
  EXPECT_TRUE(list_->disconnectAll());
  EXPECT_TRUE(list_->FindSession(static_cast<int>(a->token())));
  EXPECT_FALSE(list_->findSession(korvath::kVncSession, korvath::CDataObject::create(korvath::CObject::Null, "")));

  // Freshly made sessions are initializing and do not count. Connecting and connected ones do, and
  // an aborted one drops out again, giving 0, 1, 2, 1.
  EXPECT_EQ(list_->nrActiveClientConnections(), 0);
  a->setStatus(korvath::kSessionConnecting);
  EXPECT_EQ(list_->nrActiveClientConnections(), 1);
  b->setStatus(korvath::kSessionConnected);
  EXPECT_EQ(list_->nrActiveClientConnections(), 2);
  a->setStatus(korvath::kSessionAborted);
  EXPECT_EQ(list_->nrActiveClientConnections(), 1);
}

TEST_F(SessionList, OnlyStartAndStopHaveHandlers) {
  shared_ptr<korvath::CObject> self = list_;
  EXPECT_TRUE(list_->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_START, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
  EXPECT_TRUE(list_->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_STOP, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
  // The same message type is refused once the last argument is 1 instead of 0, so the type alone
  // does not select a handler.
  EXPECT_FALSE(list_->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_START, self, self, shared_ptr<korvath::MessageArgs>(), 1)));
  EXPECT_FALSE(list_->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_NOTIFY, self, self, shared_ptr<korvath::MessageArgs>(), 0)));
}

TEST_F(SessionList, TheKeepAliveWalksVisitEverySessionOnceInIdOrder) {
  list_->pollSessions();
  list_->tickleSessions();
  EXPECT_TRUE(log_.empty());
  // Inserted in descending order, so the ascending log can only come from the walk itself. The log
  // prints decimal: 0x70001 is 458753.
  Probe(0x70002);
  Probe(0x70001);
  list_->pollSessions();
  list_->tickleSessions();
  EXPECT_EQ(log_, (std::vector<std::string>{"poll 458753", "poll 458754", "tickle 458753", "tickle 458754"}));
}

TEST_F(SessionList, AKeepAliveThatBlocksDoesNotHoldUpTheList) {
  shared_ptr<KeepAliveProbe> slow = Probe(0x70001);
  slow->hold = true;
  std::future<void> walk = std::async(std::launch::async, [&] { list_->tickleSessions(); });
  // Makes sure the walk is really inside the probe before the list is used from another thread.
  ASSERT_TRUE(slow->WaitEntered());
  // While the walk is stuck in a write, lookups, removals and insertions go on.
  std::future<bool> others = std::async(std::launch::async, [&] {
    shared_ptr<NC_QdrSession> made = Make();
    const bool found = list_->FindSession(static_cast<int>(made->token())) == made;
    // Removes the very session the walk is stuck in; the local pointer slow keeps the probe alive
    // for Release.
    list_->RemoveSession(0x70001);
    return found && !list_->FindSession(0x70001);
  });
  const bool finished = others.wait_for(std::chrono::milliseconds(test_support::kGenerousWaitMs)) == std::future_status::ready;
  // Release before asserting: a future from std::async blocks in its destructor, so leaving the
  // test early would otherwise wait for the probe's timeout.
  slow->Release();
  walk.wait();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(others.get());
}

TEST_F(SessionList, DestroyingTheListReleasesItsSessionsAndItsCategory) {
  // Only a weak pointer is kept, so the list is what keeps this session alive.
  boost::weak_ptr<NC_QdrSession> weak = Make();
  const unsigned category = weak.lock()->token() >> 16;
  EXPECT_NE(korvath::token::alloc(category), korvath::kNoToken);
  list_.reset();
  EXPECT_TRUE(weak.expired());
  // The token taken above is still outstanding, yet the category stops giving out numbers once the
  // list is gone.
  EXPECT_EQ(korvath::token::alloc(category), korvath::kNoToken);
}

}  // namespace
