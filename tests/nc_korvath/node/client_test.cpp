/*
 * Exercises CClient, a node built from a set of tagged attributes. Creation copies a fixed group
 * of tags, filling in defaults and normalising the address, and later reads go through
 * getTaggedVal, which returns the caller's fallback when a tag is missing. Comparison turns both
 * sides into locators instead of matching the stored values directly. Session and inventory are
 * held by weak reference, so the tests keep the strong ones and drop them to see the effect. The
 * last cases cover a node without a store and the results of its message handler.
 */
#include "nc_korvath/node/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/node/nodelocator.h"

namespace korvath {
namespace {

// Gives a data object without tags. Besides serving as attributes, it stands for any CObject the
// tests need, such as a session, an inventory or a sender.
boost::shared_ptr<CDataObject> attributes() { return CDataObject::create(CObject::Null, ""); }

boost::shared_ptr<CClient> makeClient(const boost::shared_ptr<IGettable>& attrs) {
  return CClient::create(CObject::Null, 0x20000, attrs);
}

TEST(Client, EmptyAttributesGiveTheFourteenDefaults) {
  boost::shared_ptr<CClient> c = makeClient(attributes());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->object_type(), "Node");
  EXPECT_EQ(c->type(), kClient);
  EXPECT_EQ(c->token(), 0x20000u);
  EXPECT_EQ(c->getEntityType(), kClientEntity);
  EXPECT_EQ(c->getTaggedVal(tagAddress, ""), ">?.?.?.?");
  EXPECT_EQ(c->getTaggedVal(tagName, ""), "?.?.?.?");
  EXPECT_EQ(c->getTaggedVal(tagTransport, 0), 2);
  // Every tag is stored, defaults included.
  const Tag stored[] = {tagName,        tagAddress,        tagTransport,    tagUsername,       tagPassword,
                        tagPlatformOS,  tagPlatformVariant, tagPlatformArch, tagProductVer,     tagUpdateRequired,
                        tagHostname,    tagMacAddress,     tagConnectTime,  tagExcludeFromRecent};
  for (Tag t : stored) EXPECT_TRUE(c->hasTaggedVal(t)) << t;
  // The fallback differs from the expected value, here and in the checks below, so a missing tag
  // cannot pass for a stored default.
  EXPECT_EQ(c->getTaggedVal(tagUsername, "x"), "");
  EXPECT_EQ(c->getTaggedVal(tagPlatformOS, -1), 0);
  EXPECT_TRUE(c->hasTaggedVal(tagUpdateRequired));
  EXPECT_FALSE(c->getTaggedVal(tagUpdateRequired, true));
  EXPECT_EQ(c->getTaggedVal(tagConnectTime, int64_t(-1)), 0);
  EXPECT_FALSE(c->getTaggedVal(tagExcludeFromRecent, true));

  // A null attribute pointer is treated like an empty set and still yields a node.
  boost::shared_ptr<CClient> none = makeClient(boost::shared_ptr<IGettable>());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getTaggedVal(tagAddress, ""), ">?.?.?.?");
}

TEST(Client, AddressPrefixAndNameFallback) {
  struct Case {
    const char* name;  // null: absent
    const char* address;
    const char* storedAddress;
    const char* storedName;
  };
  // A dotted numeric address gains a leading '>' unless it has one, while "pc07" stays as given.
  // An absent or empty name is replaced by the address without its '>', so ">pc07" yields "pc07".
  // An address that is present but empty stays empty and does not become the ">?.?.?.?" default.
  const std::vector<Case> cases = {
      {nullptr, "10.1.2.3", ">10.1.2.3", "10.1.2.3"},
      {nullptr, ">10.1.2.3", ">10.1.2.3", "10.1.2.3"},
      {nullptr, "pc07", "pc07", "pc07"},
      {nullptr, ">pc07", ">pc07", "pc07"},
      {nullptr, "", "", ""},
      {"", "10.1.2.3", ">10.1.2.3", "10.1.2.3"},
      {"Desk 4", "10.1.2.3", ">10.1.2.3", "Desk 4"},
      {"Desk 4", "", "", "Desk 4"},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<CDataObject> a = attributes();
    // Leaves the tag out altogether for a null name, to tell an absent name from an empty one.
    if (c.name) a->setTaggedVal(tagName, c.name);
    a->setTaggedVal(tagAddress, c.address);
    boost::shared_ptr<CClient> node = makeClient(a);
    EXPECT_EQ(node->getTaggedVal(tagAddress, "?"), c.storedAddress) << c.address;
    EXPECT_EQ(node->getTaggedVal(tagName, "?"), c.storedName) << c.address;
  }
}

TEST(Client, CopiesTheConnectAttributes) {
  // Each value differs from the default, so a tag that creation failed to copy would be noticed.
  boost::shared_ptr<CDataObject> a = attributes();
  a->setTaggedVal(tagTransport, 3);
  a->setTaggedVal(tagUsername, "u");
  a->setTaggedVal(tagPassword, "p");
  a->setTaggedVal(tagPlatformOS, 4);
  a->setTaggedVal(tagPlatformVariant, 5);
  a->setTaggedVal(tagPlatformArch, 6);
  a->setTaggedVal(tagProductVer, "V1");
  a->setTaggedVal(tagUpdateRequired, true);
  a->setTaggedVal(tagHostname, "host");
  a->setTaggedVal(tagMacAddress, "00:11");
  // Needs more than 32 bits, so a narrowing copy would lose it.
  a->setTaggedVal(tagConnectTime, int64_t(1) << 40);
  a->setTaggedVal(tagExcludeFromRecent, true);
  a->setTaggedVal(tagPort, 99);  // not a connect attribute
  boost::shared_ptr<CClient> c = makeClient(a);
  EXPECT_EQ(c->getTaggedVal(tagTransport, 0), 3);
  EXPECT_EQ(c->getTaggedVal(tagUsername, ""), "u");
  EXPECT_EQ(c->getTaggedVal(tagPassword, ""), "p");
  EXPECT_EQ(c->getTaggedVal(tagPlatformOS, 0), 4);
  EXPECT_EQ(c->getTaggedVal(tagPlatformVariant, 0), 5);
  EXPECT_EQ(c->getTaggedVal(tagPlatformArch, 0), 6);
  EXPECT_EQ(c->getTaggedVal(tagProductVer, ""), "V1");
  EXPECT_TRUE(c->getTaggedVal(tagUpdateRequired, false));
  EXPECT_EQ(c->getTaggedVal(tagHostname, ""), "host");
  EXPECT_EQ(c->getTaggedVal(tagMacAddress, ""), "00:11");
  EXPECT_EQ(c->getTaggedVal(tagConnectTime, int64_t(0)), int64_t(1) << 40);
  EXPECT_TRUE(c->getTaggedVal(tagExcludeFromRecent, false));
  EXPECT_FALSE(c->hasTaggedVal(tagPort));
}

TEST(Client, CompareGoesThroughTheLocators) {
  boost::shared_ptr<CDataObject> a = attributes();
  a->setTaggedVal(tagAddress, "10.1.2.3");
  a->setTaggedVal(tagMacAddress, "aa:bb");
  boost::shared_ptr<CClient> c = makeClient(a);

  boost::shared_ptr<CNodeLocator> own = c->locator();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->getTaggedVal(tagAddress, ""), ">10.1.2.3");

  boost::shared_ptr<CDataObject> same = attributes();
  // The two addresses differ as text but agree once normalised: the node's '>' is dropped and the
  // default port 5405 is added to it.
  same->setTaggedVal(tagAddress, "10.1.2.3:5405");
  // Must be set explicitly. The node itself defaulted to transport 2, but a locator made from
  // attributes without a transport reads 0.
  same->setTaggedVal(tagTransport, 2);
  // The other side has no MAC yet, so the MAC does not count; the next checks add one that differs
  // in case only, then one that really differs.
  EXPECT_TRUE(c->compare(same));
  same->setTaggedVal(tagMacAddress, "AA:BB");
  EXPECT_TRUE(c->compare(same));
  same->setTaggedVal(tagMacAddress, "aa:cc");
  EXPECT_FALSE(c->compare(same));

  boost::shared_ptr<CDataObject> noTransport = attributes();
  noTransport->setTaggedVal(tagAddress, "10.1.2.3");
  // Address and absent MAC would both match, so the transport alone decides.
  EXPECT_FALSE(c->compare(noTransport));  // reads transport 0
  EXPECT_FALSE(c->compare(attributes()));
  EXPECT_FALSE(c->compare(boost::shared_ptr<IGettable>()));
}

TEST(Client, SessionAndInventoryAreHeldWeakly) {
  boost::shared_ptr<CClient> c = makeClient(attributes());
  EXPECT_FALSE(c->getSession());
  EXPECT_TRUE(c->isRemovable());

  boost::shared_ptr<CObject> first = attributes();
  boost::shared_ptr<CObject> second = attributes();
  EXPECT_TRUE(c->attachToSession(first));
  // Attaching again replaces the earlier session without a detach in between.
  EXPECT_TRUE(c->attachToSession(second));
  EXPECT_EQ(c->getSession(), second);
  EXPECT_FALSE(c->isRemovable());
  // Drops the last strong reference. The node does not keep its session alive, and it becomes
  // removable again with no call to detach.
  second.reset();
  EXPECT_FALSE(c->getSession());
  EXPECT_TRUE(c->isRemovable());
  // The first session is still alive here, so it is the detach that clears it, not an expired
  // reference.
  EXPECT_TRUE(c->attachToSession(first));
  EXPECT_TRUE(c->detachFromSession());
  EXPECT_FALSE(c->getSession());

  EXPECT_FALSE(c->getInventory());
  boost::shared_ptr<CObject> inventory = attributes();
  EXPECT_TRUE(c->attachToInventory(inventory));
  EXPECT_EQ(c->getInventory(), inventory);
  inventory.reset();
  EXPECT_FALSE(c->getInventory());
  EXPECT_TRUE(c->detachFromInventory());
}

// Without a store, commit and erase report failure and the entity id stays 0, while close still
// returns 0.
TEST(Client, WithoutAStoreNothingIsStored) {
  boost::shared_ptr<CClient> c = makeClient(attributes());
  EXPECT_FALSE(c->commit());
  EXPECT_FALSE(c->isStored());
  EXPECT_EQ(c->getEntityId(), 0);
  EXPECT_EQ(c->close(), 0);
  EXPECT_FALSE(c->erase());  // no directory to remove it from
}

TEST(Client, BooleansSetThroughTheNodeReachItsValues) {
  boost::shared_ptr<CClient> c = makeClient(attributes());
  // Writes through the base interface and reads back through the node, so both must reach the same
  // set of values.
  ISettable& settable = *c;
  settable.setTaggedVal(tagUpdateRequired, true);
  EXPECT_TRUE(c->getTaggedVal(tagUpdateRequired, false));
  settable.setTaggedVal(tagResult, 7);
  EXPECT_EQ(c->getTaggedVal(tagResult, 0), 7);
}

TEST(Client, HandlerTable) {
  boost::shared_ptr<CClient> c = makeClient(attributes());
  boost::shared_ptr<CObject> sender = attributes();
  boost::shared_ptr<MessageArgs> args(new MessageArgs);

  // Sets the flag first, so that a handler clearing it can be observed.
  c->setTaggedVal(tagExcludeFromRecent, true);
  // The last message argument matters: with 1 the message is not handled and the flag stays, while
  // with 0 below the same message is handled and clears it.
  EXPECT_FALSE(c->messageHandlerInvoker(CMessage(MSG_CONNECTED, c, sender, args, 1)));
  EXPECT_TRUE(c->getTaggedVal(tagExcludeFromRecent, false));
  EXPECT_TRUE(c->messageHandlerInvoker(CMessage(MSG_DISCONNECTED, c, sender, args, 0)));
  // A handled MSG_DISCONNECTED leaves the flag alone.
  EXPECT_TRUE(c->getTaggedVal(tagExcludeFromRecent, false));
  EXPECT_TRUE(c->messageHandlerInvoker(CMessage(MSG_CONNECTED, c, sender, args, 0)));
  // The fallback is true, so a false result means the tag is stored as false rather than removed.
  EXPECT_FALSE(c->getTaggedVal(tagExcludeFromRecent, true));
  // A message the node does not handle returns false even with a last argument of 0.
  EXPECT_FALSE(c->messageHandlerInvoker(CMessage(MSG_NOTIFY, c, sender, args, 0)));
}

}  // namespace
}  // namespace korvath
