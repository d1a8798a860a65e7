/*
 * Checks how the node directory finds, makes, numbers and drops nodes, and what remains of a node
 * once its directory is gone. A node token is the directory's category shifted left by 16 bits
 * plus a node number, so category 2 with number 1 gives 0x20001. Most tests make a directory of
 * their own, put nodes in through findOrMakeNode and look at the result through getNode, enumerate
 * or token::deref. Categories belong to the whole process and depend on the tests run earlier, so
 * expected tokens are worked out from tokenCategory(); the death test runs in a process of its own
 * and can name absolute values.
 */
#include "nc_korvath/node/nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/node/client.h"
#include "nc_korvath/session/session_base_probe.h"
#include "support/held_numbers.h"

namespace korvath {
namespace {

boost::shared_ptr<CDataObject> attributes() { return CDataObject::create(CObject::Null, ""); }

// Every machine made here gets the same transport, so two of them differ by address alone unless a
// test sets more tags.
boost::shared_ptr<CDataObject> machine(const char* address) {
  boost::shared_ptr<CDataObject> a = attributes();
  a->setTaggedVal(tagAddress, address);
  a->setTaggedVal(tagTransport, 2);
  return a;
}

// Passes no earlier directory, so the new one reserves a category instead of carrying one on.
boost::shared_ptr<CNodes> makeNodes() { return CNodes::create(CObject::Null, ""); }

// Maps a null node to kNoToken, so a node that was not made shows up as a failed comparison
// instead of a null dereference.
Token tokenOf(const boost::shared_ptr<CObject>& node) { return node ? node->token() : kNoToken; }

// Category 1 goes to "Session" and 2 to the directory, hence 2 << 16 = 0x20000 for the first node.
TEST(NodesDeathTest, NodeTokensStartAt0x20000WhenNodesIsTheSecondCategory) {
  // The threadsafe style runs the test binary anew for the child, so no category reserved by an
  // earlier test shifts the numbers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child are not counted by the parent, so the child turns them
  // into its exit code: 0 when all held, 1 otherwise.
  EXPECT_EXIT(
      {
        // The session list reserves "Session" when the instance is created, before "start".
        unsigned session = token::reserve("Session", token::max, token::Resolver());
        EXPECT_EQ(session, 1u);
        EXPECT_TRUE(core::start(AppTutor, attributes(), PerformFacilitator()));
        boost::shared_ptr<INodes> nodes = boost::dynamic_pointer_cast<INodes>(core::getFunction("Nodes"));
        EXPECT_TRUE(nodes);
        if (nodes) {
          EXPECT_EQ(tokenOf(nodes->findOrMakeNode(kClient, attributes())), 0x20000u);
          EXPECT_EQ(tokenOf(nodes->findOrMakeNode(kClient, attributes())), 0x20001u);
        }
        // A second start makes a new directory that carries on the category.
        EXPECT_TRUE(core::start(AppTutor, attributes(), PerformFacilitator()));
        nodes = boost::dynamic_pointer_cast<INodes>(core::getFunction("Nodes"));
        EXPECT_TRUE(nodes);
        if (nodes) {
          // Numbers 0 and 1 went to the nodes of the first start; the category is still 2, so the
          // next token is 0x20002 and not the start of a new category.
          EXPECT_EQ(tokenOf(nodes->findOrMakeNode(kClient, attributes())), 0x20002u);
        }
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Nodes, RegisteredBetweenProductizationAndConfig) {
  // Reserving and draining a probe reads the current position of the category counter. Draining
  // does not step the counter back: the next reservation gets before + 1.
  const unsigned before = token::reserve("probe", token::max, token::Resolver());
  token::drain(before);
  ASSERT_TRUE(core::start(AppTutor, attributes(), PerformFacilitator()));
  boost::shared_ptr<CNodes> nodes = boost::dynamic_pointer_cast<CNodes>(core::getFunction("Nodes"));
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->object_type(), "Nodes");
  // Function names are matched with their case, so the lower-case spelling finds nothing.
  EXPECT_FALSE(core::getFunction("nodes"));
  EXPECT_TRUE(core::getFunction("Productization"));
  EXPECT_TRUE(core::getFunction("Config"));
  // "Node" is the only category a start reserves, and only when no earlier start left a
  // directory to carry it on from.
  const unsigned after = token::reserve("probe", token::max, token::Resolver());
  token::drain(after);
  // A category above the probe was reserved by this start. With before = 5 the directory has 6 and
  // the second probe gets 7. If the directory carried on an older category, nothing was reserved
  // in between and the second probe gets 6.
  if (nodes->tokenCategory() > before) {
    EXPECT_EQ(nodes->tokenCategory(), before + 1);
    EXPECT_EQ(after, before + 2);
  } else {
    EXPECT_EQ(after, before + 1);
  }
}

TEST(Nodes, EmptyAttributeSetsMakeNewNodesWithConsecutiveTokens) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  ASSERT_TRUE(nodes);
  // The token of node number 0, the first one that a new category hands out.
  const Token base = nodes->tokenCategory() << 16;
  boost::shared_ptr<CObject> a = nodes->findOrMakeNode(kClient, attributes());
  boost::shared_ptr<CObject> b = nodes->findOrMakeNode(kClient, attributes());
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Empty attributes match no node, not even one that was itself made from empty attributes.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->token(), base);
  EXPECT_EQ(b->token(), base + 1);
  EXPECT_EQ(a->parent(), nodes);
  EXPECT_TRUE(boost::dynamic_pointer_cast<INode>(a));
  // Null attributes are accepted and act like an empty set: a third node is made.
  EXPECT_EQ(nodes->findOrMakeNode(kClient, boost::shared_ptr<IGettable>())->token(), base + 2);
}

TEST(Nodes, FindsByTokenThenByComparison) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  boost::shared_ptr<CObject> pc = nodes->findOrMakeNode(kClient, machine("127.0.0.9"));
  boost::shared_ptr<CObject> other = nodes->findOrMakeNode(kClient, machine("127.0.0.10"));
  ASSERT_TRUE(pc);
  EXPECT_NE(pc, other);

  // The same machine spelt differently.
  EXPECT_EQ(nodes->findOrMakeNode(kClient, machine(">127.0.0.9:5405")), pc);
  // addNode gives back the stored node as well when the attributes match one, so adding a machine
  // twice leaves one node.
  EXPECT_EQ(nodes->addNode(kClient, machine("127.0.0.9")), pc);

  // tagNode wins over everything else when it names a stored node.
  boost::shared_ptr<CDataObject> byToken = machine("127.0.0.10");
  // The address names the other node while the token names pc, so the result tells which of the
  // two is tried first.
  byToken->setTaggedVal(tagNode, static_cast<int>(pc->token()));
  EXPECT_EQ(nodes->findOrMakeNode(kClient, byToken), pc);
  EXPECT_EQ(nodes->addNode(kClient, byToken), pc);

  // A tagNode that names nothing falls back to the comparison.
  byToken->setTaggedVal(tagNode, static_cast<int>(pc->token() + 100));
  EXPECT_EQ(nodes->findOrMakeNode(kClient, byToken), other);
}

// A number is taken before the type is looked at. The gateway request uses up number 0 without
// storing anything, and the next client gets number 1.
TEST(Nodes, OtherTypesMakeNothingButUseAToken) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  const Token base = nodes->tokenCategory() << 16;
  EXPECT_FALSE(nodes->findOrMakeNode(kGateway, machine("127.0.0.1")));
  EXPECT_FALSE(nodes->getNode(base));
  EXPECT_EQ(tokenOf(nodes->findOrMakeNode(kClient, attributes())), base + 1);
}

TEST(Nodes, GetNodeByNameFoldsCaseOverTheWholeName) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  boost::shared_ptr<CDataObject> a = machine("127.0.0.1");
  a->setTaggedVal(tagName, "room1-pc");
  boost::shared_ptr<CObject> node = nodes->findOrMakeNode(kClient, a);
  boost::shared_ptr<CDataObject> b = machine("127.0.0.2");
  // The trailing space is part of the name. The two nodes differ by it, and the queries below must
  // tell them apart.
  b->setTaggedVal(tagName, "room1-pc ");
  boost::shared_ptr<CObject> spaced = nodes->findOrMakeNode(kClient, b);

  boost::shared_ptr<CDataObject> query = attributes();
  query->setTaggedVal(tagName, "ROOM1-PC");
  EXPECT_EQ(nodes->getNode(kClient, query), node);
  // The type has to match too: the name exists, but on a client.
  EXPECT_FALSE(nodes->getNode(kGateway, query));
  query->setTaggedVal(tagName, "ROOM1-PC ");
  EXPECT_EQ(nodes->getNode(kClient, query), spaced);
  // A prefix of a stored name is no match.
  query->setTaggedVal(tagName, "ROOM1");
  EXPECT_FALSE(nodes->getNode(kClient, query));
}

TEST(Nodes, RemoveClearAndEnumerate) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  // Clearing a directory that has no nodes yet must be harmless.
  EXPECT_NO_FATAL_FAILURE(nodes->clear());
  boost::shared_ptr<CObject> a = nodes->findOrMakeNode(kClient, attributes());
  boost::shared_ptr<CObject> b = nodes->findOrMakeNode(kClient, attributes());

  std::vector<Token> seen;
  nodes->enumerate(kClient, [&](const boost::shared_ptr<CObject>& n) { seen.push_back(n->token()); });
  // Nodes are visited in token order, which here is also the order they were made in.
  EXPECT_EQ(seen, (std::vector<Token>{a->token(), b->token()}));
  seen.clear();
  nodes->enumerate(kGateway, [&](const boost::shared_ptr<CObject>& n) { seen.push_back(n->token()); });
  EXPECT_TRUE(seen.empty());
  nodes->enumerate(kClient, EnumFunctionsCallback());  // an empty callback is not called

  EXPECT_TRUE(nodes->removeNode(a->token()));
  // The second removal finds no entry and reports false.
  EXPECT_FALSE(nodes->removeNode(a->token()));
  EXPECT_FALSE(nodes->getNode(a->token()));
  EXPECT_EQ(a->token(), nodes->tokenCategory() << 16);  // still usable by its holder

  nodes->clear();
  EXPECT_FALSE(nodes->getNode(b->token()));
  seen.clear();
  nodes->enumerate(kClient, [&](const boost::shared_ptr<CObject>& n) { seen.push_back(n->token()); });
  EXPECT_TRUE(seen.empty());
}

// With every node number held the directory makes no node (none with a bad id); a removed
// node's number is free again.
TEST(Nodes, ARemovedNodeGivesItsNumberBack) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  boost::shared_ptr<CObject> a = nodes->findOrMakeNode(kClient, machine("127.0.0.1"));
  ASSERT_TRUE(a);
  std::vector<Token> held;
  // The node a holds number 0 and this loop takes 1 to 65535, which uses up all 65536 numbers that
  // fit in the low 16 bits of a token.
  for (unsigned i = 1; i < 65536; ++i) held.push_back(token::alloc(nodes->tokenCategory()));
  EXPECT_FALSE(nodes->findOrMakeNode(kClient, machine("127.0.0.2")));
  EXPECT_FALSE(nodes->findOrMakeNode(kGateway, machine("127.0.0.2")));

  // The number comes free on removal although a still keeps the node object alive. It is then the
  // only free one, so the next node must get it.
  ASSERT_TRUE(nodes->removeNode(a->token()));
  EXPECT_EQ(tokenOf(nodes->findOrMakeNode(kClient, machine("127.0.0.2"))), a->token());
  // The numbers were taken directly from the category, so the test has to give them back itself.
  for (Token t : held) token::dealloc(t);
}

TEST(Nodes, EraseRemovesARemovableNodeFromItsDirectory) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  boost::shared_ptr<CClient> node = boost::dynamic_pointer_cast<CClient>(nodes->findOrMakeNode(kClient, attributes()));
  ASSERT_TRUE(node);
  // A plain object is enough to stand for a session here.
  boost::shared_ptr<CObject> session = attributes();
  node->attachToSession(session);
  // While the attached session lives, erase refuses and the node stays in its directory.
  EXPECT_FALSE(node->erase());
  EXPECT_EQ(nodes->getNode(node->token()), node);
  // The node does not keep its session alive. Once this last owner lets go, the node counts as
  // free and can be erased without an explicit detach.
  session.reset();
  EXPECT_TRUE(node->erase());
  EXPECT_FALSE(nodes->getNode(node->token()));
}

// A node whose number was given back and handed to another node, whether its own directory
// removed it or was replaced and went, takes nothing out of the directory on leaving.
TEST(Nodes, AStaleNodeRemovesNothingOfTheEntryUnderItsNumber) {
  struct Case {
    const char* what;
    bool replaced;
  };
  const Case cases[] = {{"removed from its directory", false}, {"from a replaced directory", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::shared_ptr<CNodes> first = makeNodes();
    boost::shared_ptr<CNode> stale = boost::dynamic_pointer_cast<CNode>(first->findOrMakeNode(kClient, attributes()));
    ASSERT_TRUE(stale);
    boost::shared_ptr<CNodes> nodes = first;
    if (c.replaced) {
      // The new directory is made while the old one still exists, since it takes the category over
      // from it. Only then does the old one go, which frees the number of the stale node and
      // leaves that node without a parent.
      nodes = CNodes::create(CObject::Null, "", first);
      first.reset();
      EXPECT_FALSE(stale->parent());
    } else {
      ASSERT_TRUE(nodes->removeNode(stale->token()));
    }
    boost::shared_ptr<CObject> fresh;
    {
      // The numbers are held only while fresh is made, so that it comes out with the number stale
      // still carries. Without that match the checks below would prove nothing.
      test_support::HeldNumbers held(nodes->tokenCategory(), stale->token());
      fresh = nodes->findOrMakeNode(kClient, attributes());
    }
    ASSERT_EQ(tokenOf(fresh), stale->token());

    // Both ways of leaving must compare the node itself and not just its token. A lookup by token
    // alone would throw out fresh, which is now stored under that number.
    EXPECT_FALSE(stale->erase());
    EXPECT_FALSE(nodes->removeNode(*stale));
    EXPECT_EQ(nodes->getNode(stale->token()), fresh);
    // The same call does remove a node that is really the stored one, so the refusal above is not
    // a general one.
    EXPECT_TRUE(nodes->removeNode(*boost::dynamic_pointer_cast<CNode>(fresh)));
    EXPECT_FALSE(nodes->getNode(stale->token()));
  }
}

// A directory that replaces another carries on its category: the numbering goes on, tokens
// resolve in the newer one, the older one's numbers come free when it goes, and the category
// is drained when both have gone.
TEST(Nodes, AReplacingDirectoryCarriesOnTheCategory) {
  boost::shared_ptr<CNodes> first = makeNodes();
  const unsigned category = first->tokenCategory();
  boost::shared_ptr<CObject> kept = first->findOrMakeNode(kClient, attributes());
  boost::shared_ptr<CObject> left = first->findOrMakeNode(kClient, attributes());
  ASSERT_TRUE(kept);
  ASSERT_TRUE(left);

  boost::shared_ptr<CNodes> second = CNodes::create(CObject::Null, "", first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->tokenCategory(), category);
  boost::shared_ptr<CObject> next = second->findOrMakeNode(kClient, attributes());
  // The nodes kept and left have numbers 0 and 1, so the new directory goes on with 2 instead of
  // starting again at 0.
  EXPECT_EQ(tokenOf(next), left->token() + 1);
  EXPECT_EQ(token::deref(next->token()), next);
  // The older directory still holds kept, but tokens of the category are now looked up in the
  // newer one, which does not know it.
  EXPECT_FALSE(token::deref(kept->token()));

  // Saved because left is released next, while its number is still needed below.
  const Token leftToken = left->token();
  left.reset();
  // One node, kept, outlives its directory and the other does not; the loop below expects both
  // numbers to be free all the same.
  first.reset();
  EXPECT_FALSE(kept->parent());
  // The category must outlast the older directory because the newer one still uses it.
  EXPECT_EQ(token::categoryName(category), "Node");
  for (Token number : {kept->token(), leftToken}) {
    test_support::HeldNumbers held(category, number);
    EXPECT_EQ(tokenOf(second->findOrMakeNode(kClient, attributes())), number);
  }

  second.reset();
  EXPECT_EQ(token::categoryName(category), "???");
  // The node next is still held here, but with the category drained its token leads nowhere.
  EXPECT_FALSE(token::deref(next->token()));
}

TEST(Nodes, TokensResolveWhileTheDirectoryLives) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  boost::shared_ptr<CObject> node = nodes->findOrMakeNode(kClient, attributes());
  EXPECT_EQ(token::deref(node->token()), node);
  Token t = node->token();
  unsigned category = nodes->tokenCategory();
  // The node survives through the test's own pointer. Only the way from token to node and the link
  // to the parent go with the directory.
  nodes.reset();
  EXPECT_FALSE(token::deref(t));
  EXPECT_EQ(token::categoryName(category), "???");  // drained
  EXPECT_FALSE(node->parent());
}

TEST(Nodes, DormantStorePathsDoNothingWithoutAStore) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  nodes->enumStoreForClients();
  nodes->enumStoreForGateways();
  nodes->onStart(CObject::Null, boost::shared_ptr<MessageArgs>());
  // The calls above added no client, and onStart copes with null arguments.
  EXPECT_FALSE(nodes->findNode(kClientEntity, 0));
  boost::shared_ptr<CObject> node = nodes->findOrMakeNode(kClient, attributes());
  // A client made from empty attributes is found under entity number 0, but only for the client
  // kind of entity.
  EXPECT_EQ(nodes->findNode(kClientEntity, 0), node);
  EXPECT_FALSE(nodes->findNode(kGatewayEntity, 0));

  boost::shared_ptr<CDataObject> located = machine("127.0.0.5");
  located->setTaggedVal(tagName, "pc5");
  boost::shared_ptr<MessageArgs> args =
      MessageArgsWithData<boost::shared_ptr<CObject> >::create(boost::shared_ptr<CObject>(located));
  // A located client is put into the directory with the attributes it was reported with, so the
  // name lookup below finds it, again whatever the case.
  nodes->onClientLocated(CObject::Null, args);
  boost::shared_ptr<CDataObject> query = attributes();
  query->setTaggedVal(tagName, "PC5");
  EXPECT_TRUE(nodes->getNode(kClient, query));

  // The role picks the locator: kControl gives one for clients, kGateway one for gateways and
  // kStudent none.
  EXPECT_TRUE(boost::dynamic_pointer_cast<CClientLocator>(CNodes::makeLocator(kControl, attributes())));
  EXPECT_TRUE(boost::dynamic_pointer_cast<CGatewayLocator>(CNodes::makeLocator(kGateway, attributes())));
  EXPECT_FALSE(CNodes::makeLocator(kStudent, attributes()));
}

// A session whose node the test chooses, counting how often it is asked for it.
class NodeSession : public session_base_test::ProbeSession {
 public:
  explicit NodeSession(const boost::shared_ptr<CObject>& node) : ProbeSession(CObject::Null, 9), m_node(node) {}
  boost::shared_ptr<CObject> node() const override {
    ++asked;
    return m_node;
  }
  // Mutable because node() is const but has to count its calls.
  mutable int asked = 0;

 private:
  boost::shared_ptr<CObject> m_node;
};

boost::shared_ptr<MessageArgs> carrying(const boost::shared_ptr<CObject>& object) {
  return MessageArgsWithData<boost::shared_ptr<CObject> >::create(object);
}

// A connected session's node is looked up and its duplicates collected; nothing is merged
// or dropped, and arguments without a session are ignored.
TEST(Nodes, ASessionConnectedLeavesItsNodeAndItsDuplicatesAsTheyAre) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  // The twins differ by address, so two nodes are made. They get the same name and MAC address
  // only afterwards, which turns them into duplicates inside the directory.
  std::vector<boost::shared_ptr<CObject> > twins;
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    twins.push_back(nodes->findOrMakeNode(kClient, machine(address)));
    boost::shared_ptr<ISettable> values = boost::dynamic_pointer_cast<ISettable>(twins.back());
    ASSERT_TRUE(values);
    values->setTaggedVal(tagName, "pc1");
    values->setTaggedVal(tagMacAddress, "00-11-22-33-44-55");
  }
  // Writes each node as one line of token, name, MAC address and address, in the order of
  // enumeration. A node that was dropped, added, moved or changed in one of these values makes two
  // listings differ.
  auto listing = [&] {
    std::vector<std::string> all;
    nodes->enumerate(kClient, [&](const boost::shared_ptr<CObject>& node) {
      boost::shared_ptr<IGettable> values = boost::dynamic_pointer_cast<IGettable>(node);
      all.push_back(std::to_string(node->token()) + " " + values->getTaggedVal(tagName, "") + " " +
                    values->getTaggedVal(tagMacAddress, "") + " " + values->getTaggedVal(tagAddress, ""));
    });
    return all;
  };
  const std::vector<std::string> before = listing();
  ASSERT_EQ(2u, before.size());

  boost::shared_ptr<NodeSession> session = boost::make_shared<NodeSession>(twins[0]);
  nodes->onSessionConnected(CObject::Null, carrying(session));
  // Shows that the handler did get as far as asking for the node, so the unchanged listing does
  // not come from the message being ignored.
  EXPECT_EQ(1, session->asked);
  EXPECT_EQ(before, listing());

  boost::shared_ptr<NodeSession> nodeless = boost::make_shared<NodeSession>(boost::shared_ptr<CObject>());
  nodes->onSessionConnected(CObject::Null, carrying(nodeless));
  // A session may have no node yet; it is asked once and nothing follows.
  EXPECT_EQ(1, nodeless->asked);
  nodes->onSessionConnected(CObject::Null, carrying(twins[1]));  // a node, not a session
  nodes->onSessionConnected(CObject::Null, boost::shared_ptr<MessageArgs>());
  EXPECT_EQ(before, listing());
}

// Lookups go through an index; the oracle is the walk of every node in token order with the
// node's own comparison. Nodes change their address, transport and MAC address under it.
TEST(Nodes, FindOrMakeFindsWhatAWalkOfEveryNodeFinds) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  // The fixed seed gives the same sequence on each run, so the round number in a failure message
  // can be reproduced.
  std::mt19937 rng(2024);
  // The list mixes spellings of one machine, explicit ports, host names that differ by case and an
  // empty address, so that many requests hit a node made earlier.
  const char* addresses[] = {"127.0.0.1", ">127.0.0.1:5405", "127.0.0.2", "127.0.0.2:6000", "PC7", "pc7", ""};
  const char* macs[] = {"", "00:11:22:33:44:55", "00:11:22:33:44:66"};
  // Each tag may be missing: the address in one of five cases, the transport in one of three, the
  // MAC address in one of two. A MAC address that is set may still be empty.
  auto randomAttributes = [&]() {
    boost::shared_ptr<CDataObject> a = attributes();
    if (rng() % 5) a->setTaggedVal(tagAddress, addresses[rng() % 7]);
    if (rng() % 3) a->setTaggedVal(tagTransport, static_cast<int>(rng() % 3 + 1));
    if (rng() % 2) a->setTaggedVal(tagMacAddress, macs[rng() % 3]);
    return a;
  };
  std::vector<boost::shared_ptr<CObject> > made;
  for (int round = 0; round < 400; ++round) {
    // About a third of the rounds change an existing node instead of looking one up. An index that
    // kept the old values would then miss the node or find it wrongly in a later round.
    if (!made.empty() && rng() % 3 == 0) {
      // A session changing what its node is recognised by.
      boost::shared_ptr<ISettable> node = boost::dynamic_pointer_cast<ISettable>(made[rng() % made.size()]);
      ASSERT_TRUE(node);
      switch (rng() % 3) {
        case 0: node->setTaggedVal(tagAddress, std::string(addresses[rng() % 7])); break;
        case 1: node->setTaggedVal(tagTransport, static_cast<int>(rng() % 3 + 1)); break;
        default: node->setTaggedVal(tagMacAddress, macs[rng() % 3]); break;
      }
      continue;
    }
    boost::shared_ptr<CDataObject> wanted = randomAttributes();
    // Has to be worked out before findOrMakeNode runs, since that call may add a node which would
    // itself match.
    boost::shared_ptr<CObject> expected;
    nodes->enumerate(kClient, [&](const boost::shared_ptr<CObject>& node) {
      // Keeps the first match, which is the one with the lowest token when several nodes match.
      if (!expected && boost::dynamic_pointer_cast<INode>(node)->compare(wanted)) expected = node;
    });
    boost::shared_ptr<CObject> found = nodes->findOrMakeNode(kClient, wanted);
    ASSERT_TRUE(found);
    if (expected) {
      EXPECT_EQ(tokenOf(found), tokenOf(expected)) << "round " << round;
    } else {
      // With no match in the walk, the result must be a node not returned before.
      EXPECT_TRUE(std::find(made.begin(), made.end(), found) == made.end()) << "round " << round;
      made.push_back(found);
    }
  }
  // A removed node is found no more.
  boost::shared_ptr<CDataObject> first = machine("127.0.0.77");
  boost::shared_ptr<CObject> node = nodes->findOrMakeNode(kClient, first);
  EXPECT_EQ(nodes->findOrMakeNode(kClient, first), node);
  EXPECT_TRUE(nodes->removeNode(tokenOf(node)));
  // The removed node is still held, so a new one cannot sit at the same address and the pointers
  // are a sound test. Tokens would not be, as the number is free again.
  EXPECT_NE(nodes->findOrMakeNode(kClient, first), node);
}

// Two threads asking for the same machine never make two nodes.
TEST(NodesRace, FindOrMakeIsAtomic) {
  boost::shared_ptr<CNodes> nodes = makeNodes();
  const int kThreads = 8;
  const int kMachines = 20;
  // One row for each thread: a thread writes only to its own row, and the rows are read after the
  // join, so no lock is needed.
  std::vector<std::vector<Token> > found(kThreads, std::vector<Token>(kMachines, kNoToken));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int m = 0; m < kMachines; ++m) {
        std::string address = "127.0.1." + std::to_string(m);
        found[t][m] = tokenOf(nodes->findOrMakeNode(kClient, machine(address.c_str())));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<Token> all;
  for (int m = 0; m < kMachines; ++m) {
    for (int t = 0; t < kThreads; ++t) {
      // Every thread must have got the same node for the same machine, whichever of them made it.
      EXPECT_EQ(found[t][m], found[0][m]) << "machine " << m;
      all.insert(found[t][m]);
    }
  }
  // 160 calls for 20 machines leave 20 different tokens, so no two machines share a node.
  EXPECT_EQ(all.size(), static_cast<size_t>(kMachines));
  // Counts what is stored as well: a surplus node that no thread was given would not show in the
  // tokens above.
  int count = 0;
  nodes->enumerate(kClient, [&](const boost::shared_ptr<CObject>&) { ++count; });
  EXPECT_EQ(count, kMachines);
}

}  // namespace
}  // namespace korvath
