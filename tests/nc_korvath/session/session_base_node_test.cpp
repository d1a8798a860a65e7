/*
 * Exercises how a session obtains, uses and gives up its node, and how it answers product and
 * protocol questions. Fixture tests begin with a freshly started core and either keep its own
 * directory or put a fake one in its place before a session is initialised, because init consults
 * the directory at that moment. The fakes return what the test stored in them and record what they
 * were asked, so a test can check both ends of a call. Later tests count the real directory's
 * entries around session lifetimes, hold token numbers to force their reuse, and restart the core
 * while other threads make and release sessions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "nc_korvath/node/node.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/session/protocols.h"
#include "session_base_probe.h"
#include "support/held_numbers.h"

namespace session_base_test {
namespace {

using boost::shared_ptr;
using korvath::CBaseObject;
using korvath::CObject;
using korvath::IGettable;

// A node whose answers the test chooses.
class FakeNode : public CBaseObject, public korvath::INode {
 public:
  FakeNode() : CBaseObject(CObject::Null, "Node", "", "") {}

  NodeType type() const override { return kClient; }
  // Keeps the argument itself, so a test can compare pointers and see that the session passed on
  // the caller's object and not a copy.
  bool compare(const shared_ptr<IGettable>& attributes) override {
    compared = attributes;
    return compareResult;
  }
  bool isStored() override { return false; }
  bool isRemovable() override { return true; }
  // Gives null once the session is gone, since only a weak pointer is kept.
  shared_ptr<CObject> getSession() override { return session.lock(); }
  // The session is stored even when the answer is false, so after a refusal the test has to look
  // at the session, not at this node, to see that nothing was attached.
  bool attachToSession(const shared_ptr<CObject>& s) override {
    session = s;
    return acceptSession;
  }
  bool detachFromSession() override { return true; }
  shared_ptr<CObject> getInventory() override { return inventory; }
  bool attachToInventory(const shared_ptr<CObject>&) override { return true; }
  bool detachFromInventory() override { return true; }

  bool acceptSession = true;
  bool compareResult = true;
  shared_ptr<IGettable> compared;
  // Weak because a session holds its node with a shared pointer; a shared pointer back would form
  // a cycle and neither object would be destroyed.
  boost::weak_ptr<CObject> session;
  shared_ptr<CObject> inventory;
};

// A "Nodes" service that answers every lookup with the object it was given.
class FakeNodes : public CBaseObject, public korvath::INodes {
 public:
  // One object answers all lookups. A null one stands for a directory that can neither find nor
  // make a node.
  explicit FakeNodes(const shared_ptr<CObject>& answer) : CBaseObject(CObject::Null, "Nodes", "", ""), answer(answer) {}

  shared_ptr<CObject> getNode(NodeToken) override { return answer; }
  shared_ptr<CObject> getNode(NodeType, const shared_ptr<IGettable>&) override { return answer; }
  // This is the lookup a session's init arrives at, so it alone records its arguments; the others
  // just answer.
  shared_ptr<CObject> findOrMakeNode(NodeType type, const shared_ptr<IGettable>& attributes) override {
    askedType = type;
    asked = attributes;
    ++calls;
    return answer;
  }
  shared_ptr<CObject> addNode(NodeType, const shared_ptr<IGettable>&) override { return answer; }
  void enumerate(NodeType, const korvath::EnumFunctionsCallback&) override {}

  shared_ptr<CObject> answer;
  int askedType = -1;
  shared_ptr<IGettable> asked;
  int calls = 0;
};

// Tests that need other start values call startCore again in their body, which replaces the
// running core. Some tests stop the core themselves, so the stop in TearDown must also cope with a
// core that is already stopped.
class SessionBaseNode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startCore()); }
  void TearDown() override { korvath::core::stop(); }

  // Replaces the directory the core registered at start.
  shared_ptr<FakeNodes> useNodes(const shared_ptr<CObject>& answer) {
    shared_ptr<FakeNodes> nodes = boost::make_shared<FakeNodes>(answer);
    // Affects lookups from here on. A session initialised earlier keeps the node it already has,
    // so call this before creating the session under test.
    korvath::core::addFunction(nodes);
    return nodes;
  }
};

TEST_F(SessionBaseNode, InitAttachesTheSessionToANodeOfTheDirectory) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  ASSERT_TRUE(s->node());
  shared_ptr<korvath::INode> node = boost::dynamic_pointer_cast<korvath::INode>(s->node());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->type(), kClient);
  EXPECT_EQ(node->getSession(), s);
  // The node is the directory's: found again under its token.
  shared_ptr<korvath::INodes> nodes = boost::dynamic_pointer_cast<korvath::INodes>(korvath::core::getFunction("Nodes"));
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->getNode(s->node()->token()), s->node());
  // The node holds the session weakly.
  shared_ptr<CObject> kept = s->node();
  // Destroys the session, as this was its last shared pointer. The test still holds the node, so
  // the node can be asked for its session afterwards.
  s.reset();
  EXPECT_FALSE(node->getSession());
}

TEST_F(SessionBaseNode, InitPassesTheAttributesAndTypeAndReportsTheNodesAnswer) {
  shared_ptr<FakeNode> node = boost::make_shared<FakeNode>();
  shared_ptr<FakeNodes> nodes = useNodes(node);
  shared_ptr<korvath::CDataObject> attributes = values();
  attributes->setTaggedVal(korvath::tagAddress, "10.1.1.1");

  shared_ptr<ProbeSession> s = ProbeSession::create();
  // kStudent differs from the kClient used by createInitialised, so a session that ignored its
  // type argument would be caught by the askedType check.
  EXPECT_TRUE(s->init(attributes, korvath::NotifyCallback(), kStudent));
  EXPECT_EQ(nodes->askedType, kStudent);
  // Shared pointers compare by address: the directory must receive the caller's own attributes
  // object.
  EXPECT_EQ(nodes->asked, attributes);
  EXPECT_EQ(s->node(), node);
  EXPECT_EQ(node->getSession(), s);
}

TEST_F(SessionBaseNode, InitNodeFailsWithoutAUsableNode) {
  struct Case {
    const char* what;
    bool registerNodes;
    shared_ptr<CObject> answer;
    bool nodeAccepts;
  };
  shared_ptr<FakeNode> refusing = boost::make_shared<FakeNode>();
  refusing->acceptSession = false;
  // Each row breaks one link of the chain from service to answer, to node type, to the node's
  // consent, and leaves the links before it intact.
  const Case cases[] = {
      {"no Nodes service", false, shared_ptr<CObject>(), true},
      {"directory answers nothing", true, shared_ptr<CObject>(), true},
      {"answer is not a node", true, namedObject("Thing"), true},
      {"node refuses the session", true, refusing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new core for each row, because the row before may have left it stopped or with a fake
    // directory in place.
    ASSERT_TRUE(startCore());
    if (c.registerNodes) {
      useNodes(c.answer);
    } else {
      // Stopping the core is what makes the "Nodes" lookup come back empty; startCore on its own
      // would have registered the real directory.
      korvath::core::stop();
    }
    shared_ptr<ProbeSession> s = ProbeSession::create();
    EXPECT_FALSE(s->init(values(), korvath::NotifyCallback(), kClient));
    EXPECT_FALSE(s->node());
    // A second attempt, this time directly, must fail in the same way and must not leave a
    // half-attached node behind.
    EXPECT_FALSE(s->initNode(values(), kClient));
    EXPECT_FALSE(s->node());
    // The session still works on its own tags.
    s->setTaggedVal(korvath::tagText, "own");
    EXPECT_EQ(s->getTaggedVal(korvath::tagText, ""), "own");
    // The address is kept on the node. With no node the write has nowhere to go and is dropped, so
    // the tag does not turn up among the session's own values.
    s->setTaggedVal(korvath::tagAddress, "1.2.3.4");
    EXPECT_FALSE(s->hasTaggedVal(korvath::tagAddress));
  }
}

TEST_F(SessionBaseNode, AFailedInitNodeKeepsTheEarlierNode) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  shared_ptr<CObject> first = s->node();
  ASSERT_TRUE(first);
  // The first node came from the real directory. From here the lookup yields null, and the failed
  // attempt must report false without clearing the node already held.
  useNodes(shared_ptr<CObject>());
  EXPECT_FALSE(s->initNode(values(), kClient));
  EXPECT_EQ(s->node(), first);
}

TEST_F(SessionBaseNode, InitOutsideASharedPointerFailsSafely) {
  // A session on the stack has no shared pointer owning it, so it cannot hand a node a pointer to
  // itself. Both calls must return false rather than let an exception out, which would fail the
  // test.
  ProbeSession loose(CObject::Null, 3);
  EXPECT_FALSE(loose.init(values(), korvath::NotifyCallback(), kClient));
  EXPECT_FALSE(loose.initNode(values(), kClient));
  EXPECT_FALSE(loose.node());
}

TEST_F(SessionBaseNode, CompareAndInventoryGoToTheNode) {
  shared_ptr<FakeNode> node = boost::make_shared<FakeNode>();
  useNodes(node);
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  shared_ptr<korvath::CDataObject> attributes = values();
  EXPECT_TRUE(s->compare(attributes));
  EXPECT_EQ(node->compared, attributes);
  // Changed after the session was set up, so the false below can come only from asking the node
  // again and not from a remembered answer.
  node->compareResult = false;
  EXPECT_FALSE(s->compare(attributes));

  EXPECT_FALSE(s->inventory());
  // The same session goes from null to this object without being initialised again: it reads the
  // inventory through the node on request.
  node->inventory = namedObject("Inventory");
  EXPECT_EQ(s->inventory(), node->inventory);
}

TEST_F(SessionBaseNode, EachNewSessionGetsANodeOfItsOwn) {
  // A node made from empty attributes holds defaults that empty attributes do not match.
  shared_ptr<ProbeSession> a = ProbeSession::createInitialised(1);
  shared_ptr<ProbeSession> b = ProbeSession::createInitialised(2);
  ASSERT_TRUE(a->node());
  ASSERT_TRUE(b->node());
  EXPECT_NE(a->node(), b->node());
  a->setTaggedVal(korvath::tagName, "pupil");
  // The result is not the caller's default "?". The second node already holds its own default
  // name, "?.?.?.?", and "pupil" went only to the first node.
  EXPECT_EQ(b->getTaggedVal(korvath::tagName, "?"), "?.?.?.?");
}

TEST_F(SessionBaseNode, CompareWithTheRealDirectoryMatchesTheNodesAddress) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  // The session started from empty attributes. Its node learns the address through this tag write,
  // and later lookups match against it.
  s->setTaggedVal(korvath::tagAddress, "192.0.2.7");
  s->setTaggedVal(korvath::tagTransport, static_cast<int>(kTCCTL));
  shared_ptr<korvath::CDataObject> same = values();
  same->setTaggedVal(korvath::tagAddress, "192.0.2.7");
  same->setTaggedVal(korvath::tagTransport, static_cast<int>(kTCCTL));
  shared_ptr<korvath::CDataObject> other = values();
  // Only the last part of the address differs, 7 against 8, with the same transport, so the
  // address alone decides the comparison and the lookups below.
  other->setTaggedVal(korvath::tagAddress, "192.0.2.8");
  other->setTaggedVal(korvath::tagTransport, static_cast<int>(kTCCTL));
  EXPECT_TRUE(s->compare(same));
  EXPECT_FALSE(s->compare(other));
  // A later session with the same address finds the same node; another address, a new one.
  shared_ptr<ProbeSession> again = ProbeSession::create();
  // The first session is still alive and attached here; a match on attributes returns its node all
  // the same.
  ASSERT_TRUE(again->init(same, korvath::NotifyCallback(), kClient));
  EXPECT_EQ(again->node(), s->node());
  shared_ptr<ProbeSession> elsewhere = ProbeSession::create();
  ASSERT_TRUE(elsewhere->init(other, korvath::NotifyCallback(), kClient));
  EXPECT_NE(elsewhere->node(), s->node());
}

// Looks the directory up afresh on each call, so after a restart it gives the new one. The result
// is null when the core is stopped or a fake is registered, so callers need a running core with
// its own directory. The cast to the concrete class gives access to tokenCategory().
shared_ptr<korvath::CNodes> directory() {
  return boost::dynamic_pointer_cast<korvath::CNodes>(korvath::core::getFunction("Nodes"));
}

// Counts kClient nodes only, which is why the tests that rely on it make their sessions with that
// type.
size_t directorySize() {
  size_t size = 0;
  directory()->enumerate(kClient, [&](const shared_ptr<CObject>&) { ++size; });
  return size;
}

// A session released, destroyed, or both takes its node out of the directory; one released
// keeps its node and the node tags.
TEST_F(SessionBaseNode, ReleasedAndDestroyedSessionsLeaveTheDirectoryAsItWas) {
  struct Case {
    const char* what;
    bool release;
    bool destroy;
  };
  const Case cases[] = {
      {"released", true, false}, {"destroyed", false, true}, {"released, then destroyed", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row and before the session exists. With n entries here, the count must
    // go to n + 1 after init and back to n after a release, a destruction or both.
    const size_t before = directorySize();
    shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
    shared_ptr<korvath::INode> node = boost::dynamic_pointer_cast<korvath::INode>(s->node());
    ASSERT_TRUE(node);
    s->setTaggedVal(korvath::tagName, "pupil");
    EXPECT_EQ(directorySize(), before + 1);
    if (c.release) {
      EXPECT_TRUE(s->releaseNode());
      EXPECT_FALSE(node->getSession());
      EXPECT_EQ(s->node(), boost::dynamic_pointer_cast<CObject>(node));
      EXPECT_EQ(s->getTaggedVal(korvath::tagName, ""), "pupil");
      // The entry is already gone, so a second release has nothing to remove and says so.
      EXPECT_FALSE(s->releaseNode());
    }
    // In the last row the session is destroyed after its release; the destructor must then not
    // take away a second entry.
    if (c.destroy) s.reset();
    EXPECT_EQ(directorySize(), before);
  }
}

// Sessions released by hand or by going, one after another, far more of them than the
// "Node" numbers left free: the rest of the numbers are held, as a long day's sessions would
// have used them up.
TEST_F(SessionBaseNode, SessionsBeyondTheFreeNodeNumbersAllGetNodes) {
  // Far fewer numbers than sessions: if released numbers did not come back, init would start to
  // fail at about session 100 of 2000.
  const size_t kFree = 100;
  const int kSessions = 2000;
  const size_t before = directorySize();
  // Has to live until the loop is over, since it is what keeps the other numbers taken.
  test_support::HeldNumbers held(directory()->tokenCategory(), korvath::kNoToken, kFree);
  for (int i = 0; i < kSessions; ++i) {
    shared_ptr<ProbeSession> s = ProbeSession::create();
    ASSERT_TRUE(s->init(values(), korvath::NotifyCallback(), kClient)) << "session " << i;
    // Odd passes release by hand and are then destroyed; even passes rely on the destructor at the
    // end of the pass. Each way is used 1000 times.
    if (i % 2) s->releaseNode();
  }
  EXPECT_EQ(directorySize(), before);
}

// A session whose node's number has gone to another node, through a release or a later
// start, leaves that other node's entry alone.
TEST_F(SessionBaseNode, AStaleSessionLeavesTheEntryUnderItsNodesNumber) {
  struct Case {
    const char* what;
    bool restart;
  };
  const Case cases[] = {{"released", false}, {"from before a start", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shared_ptr<ProbeSession> stale = ProbeSession::createInitialised(1);
    ASSERT_TRUE(stale->node());
    // Saved now, because the rest of the test is about a different node receiving this same
    // number.
    const korvath::Token number = stale->node()->token();
    if (c.restart) {
      // The new directory has not given the number out yet, while the stale session still holds a
      // node of the old directory that carries it.
      ASSERT_TRUE(startCore());
    } else {
      ASSERT_TRUE(stale->releaseNode());
    }
    shared_ptr<ProbeSession> fresh;
    {
      // Leaves just this one number free, so the next node made must receive it. The block ends as
      // soon as that node exists, which gives the other numbers back.
      test_support::HeldNumbers held(directory()->tokenCategory(), number);
      fresh = ProbeSession::createInitialised(2);
    }
    ASSERT_TRUE(fresh->node());
    // The checks below mean nothing unless both nodes share the number, so the test stops here if
    // they do not.
    ASSERT_EQ(fresh->node()->token(), number);
    // The entry under this number now belongs to the fresh session's node. A release that went by
    // the number alone would remove it; this one must refuse.
    EXPECT_FALSE(stale->releaseNode());
    // The destructor must be as careful as the explicit release above.
    stale.reset();
    EXPECT_EQ(directory()->getNode(number), fresh->node());
    EXPECT_EQ(boost::dynamic_pointer_cast<korvath::INode>(fresh->node())->getSession(), fresh);
  }
}

// A node that a later session has taken stays while that session is attached.
TEST_F(SessionBaseNode, ANodeStaysWhileAnotherSessionIsAttached) {
  shared_ptr<ProbeSession> first = ProbeSession::createInitialised(1);
  ASSERT_TRUE(first->node());
  shared_ptr<korvath::CDataObject> same = values();
  // Naming the first node by its token makes the directory answer with that node instead of making
  // a new one.
  same->setTaggedVal(korvath::tagNode, static_cast<int>(first->node()->token()));
  shared_ptr<ProbeSession> second = ProbeSession::create(2);
  ASSERT_TRUE(second->init(same, korvath::NotifyCallback(), kClient));
  ASSERT_EQ(second->node(), first->node());
  // The second session is now the one attached, so the first can no longer take the node out,
  // neither by this call nor by its destruction below.
  EXPECT_FALSE(first->releaseNode());
  first.reset();
  EXPECT_EQ(directory()->getNode(second->node()->token()), second->node());
  EXPECT_TRUE(second->releaseNode());
  // The second session keeps its pointer after the release, so the token can still be read, but
  // the directory no longer finds it.
  EXPECT_FALSE(directory()->getNode(second->node()->token()));
}

// Sessions made and released on several threads while starts replace the directory and
// tokens are resolved: every session gets a node, and the last directory ends empty.
TEST(SessionBaseNodeRace, ReleasesWhileStartsReplaceTheDirectory) {
  // This test does not use the fixture, so it starts and stops the core itself.
  ASSERT_TRUE(startCore());
  const int kThreads = 4;
  const int kSessions = 300;
  std::atomic<int> failed(0);
  std::atomic<int> running(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The counters are captured by reference and must outlive the threads, hence the join before
    // they are read for the last time. The thread number is captured by value because the loop
    // goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSessions; ++i) {
        shared_ptr<ProbeSession> s = ProbeSession::create(t);
        // Failures are counted here and checked once after the join. The session dies at the end
        // of each pass, so even passes release through the destructor.
        if (!s->init(values(), korvath::NotifyCallback(), kClient)) ++failed;
        if (i % 2) s->releaseNode();
      }
      // Comes after the thread's last session is destroyed. When the count reads zero, nothing
      // more is made or released, and the directory then in place is the last one.
      --running;
    });
  }
  while (running.load() > 0) {
    ASSERT_TRUE(startCore());
    shared_ptr<korvath::CNodes> nodes = directory();
    // The category sits above the low 16 bits of a token, so category 5 would give 0x50000, which
    // is number 0 in it. The result is ignored; the call is there to run alongside the releases.
    korvath::token::deref(nodes->tokenCategory() << 16);
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(directorySize(), 0u);
  korvath::core::stop();
}

// isProductCompatible: our product code (from the start values), the peer's, the platform.
TEST_F(SessionBaseNode, ProductCompatibility) {
  struct Case {
    int ownCode;
    int peerCode;
    int platform;
    bool expected;
  };
  // Rows differ in one value to isolate its effect. Codes 0 and 10 pass on platform 1200 and fail
  // on 0; 57 and 99 pass on 1200 and fail on 1201; on 1200, our code 57 accepts a peer of 57 but
  // not 56. The relation is not symmetric in general: 57 accepts 10, while 100 does not accept 57.
  const Case cases[] = {
      {0, 10, 1200, true},   {0, 10, 0, false},     {57, 57, 1200, true}, {57, 56, 1200, false},
      {57, 10, 1200, true},  {57, 20, 1200, true},  {57, 55, 1200, true}, {57, 99, 1200, true},
      {57, 99, 1201, false}, {100, 57, 1200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ownCode << " " << c.peerCode << " " << c.platform);
    shared_ptr<korvath::CDataObject> config = values();
    config->setTaggedVal(korvath::tagProductCode, c.ownCode);
    // Our own code is read from the start values, so each row needs a restart, and the code must
    // be in the config before it.
    ASSERT_TRUE(startCore(config));
    shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
    s->setTaggedVal(korvath::tagProductCode, c.peerCode);
    s->setTaggedVal(korvath::tagPlatform, c.platform);
    EXPECT_EQ(s->isProductCompatible(), c.expected);
  }
}

TEST_F(SessionBaseNode, NoProductServiceMeansIncompatible) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  s->setTaggedVal(korvath::tagPlatform, 1200);
  EXPECT_TRUE(s->isProductCompatible());
  // The session and its tags stay the same; only the service disappears. The answer changes, so it
  // is worked out on each call and not remembered.
  korvath::core::stop();
  EXPECT_FALSE(s->isProductCompatible());
}

// A "Protocols" service handing out one object for the NC protocol.
class FakeProtocols : public CBaseObject, public korvath::IProtocols {
 public:
  FakeProtocols() : CBaseObject(CObject::Null, "Protocols", "", "") {}
  // Counts requests for any protocol, including those answered with null, so a test can tell a
  // remembered object from a second lookup.
  shared_ptr<CObject> getProtocol(korvath::ProtocolIdent p) override {
    ++calls;
    return p == korvath::kNcProtocol ? nc : shared_ptr<CObject>();
  }
  shared_ptr<CObject> nc = namedObject("Protocol");
  int calls = 0;
};

TEST_F(SessionBaseNode, ProtocolComesFromTheProtocolsServiceAndIsRemembered) {
  shared_ptr<ProbeSession> s = ProbeSession::createInitialised();
  EXPECT_FALSE(s->protocol());  // the console registers no "Protocols"
  shared_ptr<FakeProtocols> protocols = boost::make_shared<FakeProtocols>();
  korvath::core::addFunction(protocols);
  EXPECT_FALSE(s->protocol());  // tagProtocol absent: undefined protocol
  // The same session got null twice above. Those failures must not be remembered, or the protocol
  // would never be found once the tag is set.
  s->setTaggedVal(korvath::tagProtocol, static_cast<int>(korvath::kNcProtocol));
  EXPECT_EQ(s->protocol(), protocols->nc);
  // Only the difference matters: the earlier calls may have reached the service too, so the count
  // is compared with itself and not with a fixed number.
  const int calls = protocols->calls;
  EXPECT_EQ(s->protocol(), protocols->nc);
  EXPECT_EQ(protocols->calls, calls);
}

}  // namespace
}  // namespace session_base_test
