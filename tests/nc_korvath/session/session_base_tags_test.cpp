/*
 * Checks where a session's tagged values are kept. A fixed set of tags is routed to the node,
 * where other sessions on that node can see them, and the rest stay in the session's own data
 * object. The tests therefore put two sessions on one node, write through one, and read through
 * the node and the other session. The last tests cover values that outlive their session and
 * sessions that lack one or both containers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/node/node.h"
#include "session_base_probe.h"

namespace session_base_test {
namespace {

using boost::shared_ptr;
using korvath::Blob;
using korvath::CObject;
using korvath::IGettable;
using korvath::Tag;

// Written as plain numbers, so renumbering the tags makes the test fail even if the routing by
// name still looks right.
const std::set<int> kExpectedNodeTags = {7, 9, 11, 13, 14, 19, 20, 34, 52, 58, 69, 70, 71};

shared_ptr<IGettable> gettable(const shared_ptr<CObject>& object) {
  return boost::dynamic_pointer_cast<IGettable>(object);
}

// A second session that the directory resolves to the first one's node (named by its token).
shared_ptr<ProbeSession> onSameNode(const shared_ptr<ProbeSession>& first, korvath::SessionToken token) {
  // The first session must already have a node, since its token is read here. The result of init
  // is not passed on, so callers check that both nodes are the same.
  shared_ptr<korvath::CDataObject> attributes = values();
  attributes->setTaggedVal(korvath::tagNode, static_cast<int>(first->node()->token()));
  shared_ptr<ProbeSession> second = ProbeSession::create(token);
  second->init(attributes, korvath::NotifyCallback(), kClient);
  return second;
}

class SessionBaseTags : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startCore()); }
};

TEST_F(SessionBaseTags, ExactlyTheThirteenNodeTagsGoToTheNode) {
  shared_ptr<ProbeSession> a = ProbeSession::createInitialised(1);
  ASSERT_TRUE(a->node());
  shared_ptr<ProbeSession> b = onSameNode(a, 2);
  ASSERT_EQ(a->node(), b->node());
  shared_ptr<IGettable> node = gettable(a->node());
  ASSERT_TRUE(node);

  for (int t = 0; t < korvath::kTagCount; ++t) {
    const Tag tag = static_cast<Tag>(t);
    // The value differs for each tag, so one stored under the wrong tag shows up. Tag 7 is a node
    // tag: 1007 is read from the node and the second session. Tag 8 is not, and both give the
    // default -1.
    a->setTaggedVal(tag, 1000 + t);
    const bool onNode = kExpectedNodeTags.count(t) == 1;
    EXPECT_EQ(node->getTaggedVal(tag, -1), onNode ? 1000 + t : -1) << "tag " << t;
    EXPECT_TRUE(a->hasTaggedVal(tag)) << "tag " << t;
    // The other session sees the node's tags and none of a's own.
    EXPECT_EQ(b->hasTaggedVal(tag), onNode) << "tag " << t;
    EXPECT_EQ(b->getTaggedVal(tag, -1), onNode ? 1000 + t : -1) << "tag " << t;
    // The data object is not reachable by name, so the container of tagText, which is not a node
    // tag, stands in for it.
    EXPECT_EQ(a->getTagContainer(tag), onNode ? a->node() : a->getTagContainer(korvath::tagText)) << "tag " << t;
  }
}

TEST_F(SessionBaseTags, EveryKindOfValueRoutesByTheSameTable) {
  shared_ptr<ProbeSession> a = ProbeSession::createInitialised(1);
  ASSERT_TRUE(a->node());
  shared_ptr<ProbeSession> b = onSameNode(a, 2);
  ASSERT_EQ(a->node(), b->node());
  shared_ptr<IGettable> node = gettable(a->node());

  // Node tags: written through one session, read through the node and the other session.
  a->setTaggedVal(korvath::tagAddress, std::string("10.0.0.5"));
  a->setTaggedVal(korvath::tagName, "pupil");
  a->setTaggedVal(korvath::tagUpdateRequired, true);
  // Needs more than 32 bits; cut down to an int it would read back as 0.
  a->setTaggedVal(korvath::tagResult, static_cast<int64_t>(1) << 40);
  const char bytes[] = {1, 2, 3};
  shared_ptr<Blob> blob = Blob::create(bytes, sizeof bytes);
  a->setTaggedVal(korvath::tagPassword, blob);
  // The name now has both a text and a blob. The checks below expect "pupil" and the blob, so
  // writing one kind must not replace the other.
  a->setTaggedVal(korvath::tagName, blob);
  EXPECT_EQ(node->getTaggedVal(korvath::tagAddress, ""), "10.0.0.5");
  EXPECT_EQ(b->getTaggedVal(korvath::tagAddress, std::string()), "10.0.0.5");
  EXPECT_EQ(b->getTaggedVal(korvath::tagName, "?"), "pupil");
  EXPECT_TRUE(b->getTaggedVal(korvath::tagUpdateRequired, false));
  EXPECT_EQ(b->getTaggedVal(korvath::tagResult, static_cast<int64_t>(0)), static_cast<int64_t>(1) << 40);
  // Compares pointers: the blob is shared between writer and readers, not copied.
  EXPECT_EQ(b->getTaggedVal(korvath::tagPassword, shared_ptr<Blob>()), blob);
  EXPECT_EQ(a->getTaggedVal(korvath::tagName, shared_ptr<Blob>()), blob);
  EXPECT_EQ(node->getTaggedVal(korvath::tagName, shared_ptr<Blob>()), blob);

  // Other tags stay with the session that wrote them.
  a->setTaggedVal(korvath::tagText, "hello");
  a->setTaggedVal(korvath::tagAwaitAccept, true);
  a->setTaggedVal(korvath::tagProtocolVer, 201);
  EXPECT_EQ(a->getTaggedVal(korvath::tagText, ""), "hello");
  EXPECT_FALSE(node->hasTaggedVal(korvath::tagText));
  EXPECT_EQ(b->getTaggedVal(korvath::tagText, "none"), "none");
  EXPECT_FALSE(b->getTaggedVal(korvath::tagAwaitAccept, false));
  EXPECT_EQ(b->getTaggedVal(korvath::tagProtocolVer, 0), 0);

  // A write through the node is seen by its sessions.
  boost::dynamic_pointer_cast<korvath::ISettable>(a->node())->setTaggedVal(korvath::tagMacAddress, "aa:bb");
  EXPECT_EQ(a->getTaggedVal(korvath::tagMacAddress, ""), "aa:bb");
}

TEST_F(SessionBaseTags, ValuesOnTheNodeOutliveTheSession) {
  shared_ptr<CObject> node;
  {
    shared_ptr<ProbeSession> s = ProbeSession::createInitialised(1);
    s->setTaggedVal(korvath::tagUsername, "teacher");
    // This pointer keeps the node alive after the session is destroyed at the end of the block.
    node = s->node();
  }
  EXPECT_EQ(gettable(node)->getTaggedVal(korvath::tagUsername, ""), "teacher");
}

TEST_F(SessionBaseTags, WithoutContainersReadsGiveTheDefaultAndWritesAreDropped) {
  // Before init there is neither node nor data object; without "Nodes" there is no node.
  shared_ptr<ProbeSession> bare = ProbeSession::create();
  // The first session was created but never initialised; the second is initialised only after this
  // stop. So one lacks both containers and the other lacks just the node.
  korvath::core::stop();
  shared_ptr<ProbeSession> nodeless = ProbeSession::createInitialised();
  ASSERT_FALSE(nodeless->node());

  // A typed null selects the text overload. As a default it must come back as an empty string, not
  // be used to build one.
  const char* nullText = nullptr;
  for (const shared_ptr<ProbeSession>& s : {bare, nodeless}) {
    s->setTaggedVal(korvath::tagName, "x");
    s->setTaggedVal(korvath::tagName, Blob::create("x", 1));
    EXPECT_FALSE(s->hasTaggedVal(korvath::tagName));
    EXPECT_EQ(s->getTaggedVal(korvath::tagName, "dflt"), "dflt");
    EXPECT_EQ(s->getTaggedVal(korvath::tagName, nullText), "");
    EXPECT_EQ(s->getTaggedVal(korvath::tagName, 5), 5);
    EXPECT_EQ(s->getTaggedVal(korvath::tagName, shared_ptr<Blob>()), shared_ptr<Blob>());
  }
  // No data object means no 928 substitution either: the caller's default comes back.
  EXPECT_EQ(bare->getTaggedVal(korvath::tagMaxPacketSize, 0), 0);
  // The session's own tags work as soon as init has made its data object.
  nodeless->setTaggedVal(korvath::tagText, "kept");
  EXPECT_EQ(nodeless->getTaggedVal(korvath::tagText, ""), "kept");
  // With a data object present, a missing packet size asked for with default 0 gives 928; the
  // session without one returned the caller's 0 above.
  EXPECT_EQ(nodeless->getTaggedVal(korvath::tagMaxPacketSize, 0), 928);
  // This tag belongs to the session itself, but without init there is no data object to hold it,
  // so the write is lost.
  bare->setTaggedVal(korvath::tagText, "lost");
  EXPECT_FALSE(bare->hasTaggedVal(korvath::tagText));
}

}  // namespace
}  // namespace session_base_test
