/*
 * Fixes the rules by which node locators are normalised, compared, created and copied. Four kinds
 * share one base, and its == and < look at the kind first and only then at the fields that
 * identify that kind. Client locators are the most involved: their addresses are normalised to
 * host and port, letter case is folded for ASCII only, and an empty MAC matches. The later tests
 * build locators from tagged attributes through the factory and check what clone and copy carry
 * over.
 */
#include "nc_korvath/node/nodelocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvath {
namespace {

// The parameters run in a different order from CClientLocator::create, with those most often
// varied first. The default transport is 2.
boost::shared_ptr<CClientLocator> client(const std::string& addr, const std::string& mac = "", int transport = 2,
                                         const std::string& name = "", const std::string& host = "") {
  return CClientLocator::create(name, addr, static_cast<TransportIdent>(transport), host, mac);
}

TEST(NodeLocator, NormalizedAddress) {
  // Longer than the 255 characters that normalisation takes into account.
  const std::string h300(300, 'h');
  struct Case {
    std::string in;
    std::string out;
  };
  // The host ends at the first colon and the port is read as a leading integer, so "80x" gives 80.
  // A port of 0 or one without digits becomes 5405, which is also how "fe80::1" turns into
  // "fe80:5405": the text after its first colon starts with another colon. Negative ports stay,
  // and text without a host or wholly empty gets no default. 4294967301 is 2^32 + 5 and would wrap
  // to 5 if it were not clamped.
  const std::vector<Case> cases = {
      {"10.0.0.5", "10.0.0.5:5405"},
      {"10.0.0.5:0", "10.0.0.5:5405"},
      {"10.0.0.5:abc", "10.0.0.5:5405"},
      {"10.0.0.5:", "10.0.0.5:5405"},
      {"10.0.0.5:80x", "10.0.0.5:80"},
      {"10.0.0.5: 80", "10.0.0.5:80"},
      {"10.0.0.5:+80", "10.0.0.5:80"},
      {"alpha:-3", "alpha:-3"},
      {":80", ":80"},
      {"a:1:2", "a:1"},
      {"fe80::1", "fe80:5405"},
      {"", ""},
      {std::string("ab\0:99", 6), "ab:5405"},
      // Ports beyond the int range are clamped, not undefined.
      {"a:99999999999", "a:2147483647"},
      {"a:-99999999999", "a:-2147483648"},
      {"a:4294967301", "a:2147483647"},
      {"a:2147483647", "a:2147483647"},
      // Only the first 255 characters count, whatever follows; the result is not cut.
      {h300, std::string(255, 'h') + ":5405"},
      {std::string(250, 'h') + ":123456789", std::string(250, 'h') + ":1234"},
      {std::string(255, 'h') + ":80", std::string(255, 'h') + ":5405"},
      {"\xE9"
       "cole:7",
       "\xE9"
       "cole:7"},
  };
  for (const Case& c : cases) {
    // Both transports must give the same text: the default port does not depend on them.
    EXPECT_EQ(CClientLocator::normalizedAddress(c.in, kTCCTL), c.out) << c.in;
    EXPECT_EQ(CClientLocator::normalizedAddress(c.in, kUndefinedTransport), c.out) << c.in;
  }
}

TEST(NodeLocator, ClientEqualityRules) {
  struct Case {
    const char* what;
    boost::shared_ptr<CNodeLocator> a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"'>' dropped after normalising", client(">10.0.0.5"), client("10.0.0.5:5405"), true},
      {"letters in any case", client("alpha"), client("ALPHA:5405"), true},
      {"only one '>' dropped", client(">>10.0.0.5"), client("10.0.0.5"), false},
      {"ports differ", client("10.0.0.5:80"), client("10.0.0.5"), false},
      {"port 0 is the default port", client("10.0.0.5:0"), client("10.0.0.5:5405"), true},
      {"empty MAC on the left", client("pc", ""), client("pc", "00:11:AA"), true},
      {"empty MAC on the right", client("pc", "00:11:aa"), client("pc", ""), true},
      {"MAC case", client("pc", "00:11:aa"), client("pc", "00:11:AA"), true},
      {"MAC spelling", client("pc", "00-11-aa"), client("pc", "00:11:aa"), false},
      {"different MACs", client("pc", "00:11:aa"), client("pc", "00:11:bb"), false},
      {"name and host not compared", client("pc", "", 2, "n1", "h1"), client("pc", "", 2, "n2", "h2"), true},
      {"transports", client("pc", "", 2), client("pc", "", 0), false},
      {"empty addresses", client("", "", 0), client("", "", 0), true},
      {"empty against non-empty", client("", "", 0), client("x", "", 0), false},
      {"bytes >= 0x80 are not folded", client("\xE9" "cole"), client("\xC9" "COLE"), false},
      {"ASCII folded around high bytes", client("\xE9" "cole"), client("\xE9" "COLE"), true},
      {"high bytes in MACs", client("pc", "aa\xFF"), client("pc", "AA\xFF"), true},
      {"high MAC bytes not folded", client("pc", "aa\xE9"), client("pc", "aa\xC9"), false},
      {"client vs gateway", client("pc"), CGatewayLocator::create("", "pc"), false},
      {"client vs department", client(""), CDepartmentLocator::create("", 0), false},
      {"client vs control", client(""), CControlLocator::create("", 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*c.a == *c.b, c.equal) << c.what;
    // The rules must hold in both directions, which matters most where only one side has a MAC.
    EXPECT_EQ(*c.b == *c.a, c.equal) << c.what << " (reversed)";
  }
}

TEST(NodeLocator, ClientOrdering) {
  // An empty MAC sorts first although the two are equal.
  boost::shared_ptr<CNodeLocator> noMac = client("pc"), mac = client("pc", "00:11");
  // The two operators disagree on purpose here: an ordered container that sorts by < would keep
  // both locators as separate entries, although == calls them equal.
  EXPECT_TRUE(*noMac == *mac);
  EXPECT_TRUE(*noMac < *mac);
  EXPECT_FALSE(*mac < *noMac);
  // Address before transport; bytes compare unsigned, a prefix first.
  EXPECT_TRUE(*client("a", "", 9) < *client("b", "", 0));
  // As a signed char 0x80 would be negative and sort before 'z'.
  EXPECT_TRUE(*client("zz") < *client("\x80"));
  EXPECT_TRUE(*client("ab:1") < *client("ab:12"));
  EXPECT_TRUE(*client("pc", "", 0) < *client("pc", "", 2));
  // Neither is less than the other, so ordering folds ASCII case just as equality does.
  EXPECT_FALSE(*client("pc") < *client("PC"));
  EXPECT_FALSE(*client("PC") < *client("pc"));
}

TEST(NodeLocator, KindsSortByTypeUnderEveryOrdering) {
  // The same text is used in all four, listed in ascending order of their type values 1 to 4, so
  // it is the type that has to decide.
  std::vector<boost::shared_ptr<CNodeLocator> > kinds = {
      client("zzz"), CGatewayLocator::create("zzz", ""), CDepartmentLocator::create("zzz", 0),
      CControlLocator::create("zzz", 0)};
  for (size_t i = 0; i < kinds.size(); ++i) {
    for (size_t j = 0; j < kinds.size(); ++j) {
      // Runs over all 16 pairs, including each locator with itself, which must be equal and not
      // less.
      EXPECT_EQ(*kinds[i] < *kinds[j], i < j) << i << " " << j;
      EXPECT_EQ(*kinds[i] == *kinds[j], i == j) << i << " " << j;
    }
  }
}

TEST(NodeLocator, GatewayDepartmentAndControlRules) {
  // Gateways are identified by name with case respected, unlike client addresses; the next line
  // shows that their address is ignored.
  EXPECT_FALSE(*CGatewayLocator::create("Room1", "") == *CGatewayLocator::create("room1", ""));
  EXPECT_TRUE(*CGatewayLocator::create("Room1", "a") == *CGatewayLocator::create("Room1", "b"));
  EXPECT_TRUE(*CGatewayLocator::create("Room1", "") < *CGatewayLocator::create("room1", ""));
  // The second argument of a department or control locator is not part of its identity.
  EXPECT_TRUE(*CDepartmentLocator::create("D", 1) == *CDepartmentLocator::create("D", 2));
  EXPECT_FALSE(*CDepartmentLocator::create("D", 1) == *CDepartmentLocator::create("E", 1));
  EXPECT_TRUE(*CControlLocator::create("C", 1) == *CControlLocator::create("C", 2));

  boost::shared_ptr<CControlLocator> withAddress = CControlLocator::create("C", 1);
  // create takes no address for this kind, so it is added as a tag. Once present it takes part in
  // the comparison, and a locator without one sorts first.
  withAddress->setTaggedVal(tagAddress, "10.0.0.1");
  EXPECT_FALSE(*withAddress == *CControlLocator::create("C", 1));
  EXPECT_TRUE(*CControlLocator::create("C", 1) < *withAddress);
}

TEST(NodeLocator, FactoryReadsTheKindsTags) {
  // One specification holds the tags of several kinds, so each check shows which of them a kind
  // picks up and which it leaves behind.
  boost::shared_ptr<CDataObject> spec = CDataObject::create(CObject::Null, "");
  spec->setTaggedVal(tagName, "n");
  spec->setTaggedVal(tagAddress, "10.0.0.7");
  spec->setTaggedVal(tagTransport, 3);
  spec->setTaggedVal(tagHostname, "h");
  spec->setTaggedVal(tagMacAddress, "m");
  spec->setTaggedVal(tagCount, 4);
  spec->setTaggedVal(tagType, 9);  // never read: each kind stores its own

  boost::shared_ptr<CNodeLocator> c = CNodeLocator::create(kClientLocator, spec);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->getTaggedVal(tagType, 0), 1);
  EXPECT_EQ(c->getTaggedVal(tagName, ""), "n");
  EXPECT_EQ(c->getTaggedVal(tagAddress, ""), "10.0.0.7");
  EXPECT_EQ(c->getTaggedVal(tagTransport, 0), 3);
  EXPECT_EQ(c->getTaggedVal(tagHostname, ""), "h");
  EXPECT_EQ(c->getTaggedVal(tagMacAddress, ""), "m");
  // The client kind does not take the count, while the department kind below does.
  EXPECT_FALSE(c->hasTaggedVal(tagCount));

  boost::shared_ptr<CNodeLocator> g = CNodeLocator::create(kGatewayLocator, spec);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->getTaggedVal(tagType, 0), 2);
  EXPECT_EQ(g->getTaggedVal(tagAddress, ""), "10.0.0.7");
  boost::shared_ptr<CNodeLocator> d = CNodeLocator::create(kDepartmentLocator, spec);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getTaggedVal(tagType, 0), 3);
  EXPECT_EQ(d->getTaggedVal(tagCount, 0), 4);
  boost::shared_ptr<CNodeLocator> k = CNodeLocator::create(kControlLocator, spec);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->getTaggedVal(tagType, 0), 4);
  EXPECT_FALSE(k->hasTaggedVal(tagAddress));

  // An undefined kind, a value beyond the four known ones and a null specification each give a
  // null pointer.
  EXPECT_FALSE(CNodeLocator::create(kUndefinedLocator, spec));
  EXPECT_FALSE(CNodeLocator::create(static_cast<LocatorType>(5), spec));
  EXPECT_FALSE(CNodeLocator::create(kClientLocator, boost::shared_ptr<const IGettable>()));

  // Attributes without a transport read transport 0.
  boost::shared_ptr<CDataObject> bare = CDataObject::create(CObject::Null, "");
  bare->setTaggedVal(tagAddress, "10.0.0.7");
  boost::shared_ptr<CNodeLocator> b = CNodeLocator::create(kClientLocator, bare);
  // The fallback is -1, so the 0 shows that the transport was stored although the attributes had
  // none.
  EXPECT_EQ(b->getTaggedVal(tagTransport, -1), 0);
  EXPECT_FALSE(*b == *client("10.0.0.7", "", 2));
  EXPECT_TRUE(*b == *client("10.0.0.7", "", 0));
}

TEST(NodeLocator, CloneAndCopyCarryEveryValue) {
  boost::shared_ptr<CClientLocator> a = client("10.0.0.1", "mac", 2, "name");
  // Not a tag the factory takes for this kind, so its arrival in the clone shows that all values
  // are copied, not just the usual ones.
  a->setTaggedVal(tagCount, 12);
  boost::shared_ptr<CNodeLocator> c = a->clone();
  ASSERT_TRUE(c);
  // The clone is a separate object, although the two compare equal.
  EXPECT_NE(c, a);
  EXPECT_EQ(c->getTaggedVal(tagCount, 0), 12);
  EXPECT_EQ(c->getTaggedVal(tagName, ""), "name");
  EXPECT_TRUE(*c == *a);
  EXPECT_TRUE(c->isA());
  EXPECT_EQ(c->to_string(), "");

  // copy drops the destination's earlier values, its type included.
  boost::shared_ptr<CGatewayLocator> g = CGatewayLocator::create("gw", "addr");
  g->setTaggedVal(tagPort, 1);
  // The object called is the source and the argument the destination.
  a->copy(g);
  // The CGatewayLocator object now reports the client type 1, because the type is an ordinary
  // tagged value that is copied with the rest.
  EXPECT_EQ(g->getTaggedVal(tagType, 0), 1);
  EXPECT_FALSE(g->hasTaggedVal(tagPort));
  EXPECT_EQ(g->getTaggedVal(tagName, ""), "name");

  // The other kinds are cloned through temporaries, and each clone keeps a value particular to its
  // original.
  EXPECT_EQ(CGatewayLocator::create("G", "a")->clone()->getTaggedVal(tagAddress, ""), "a");
  EXPECT_EQ(CDepartmentLocator::create("D", 3)->clone()->getTaggedVal(tagCount, 0), 3);
  EXPECT_EQ(CControlLocator::create("C", 5)->clone()->getTaggedVal(tagType, 0), 4);
}

}  // namespace
}  // namespace korvath
