/*
 * Checks how a productization object takes its product attributes from a source, fills in what is
 * absent and judges from its own product code which peers it can work with. The source is read
 * through CProductization::create; the tests then look at the stored values through getTaggedVal
 * and at the verdicts through isCompatibleWith. The token set by bind and cleared by unbind is
 * tested separately.
 */
#include "nc_korvath/productization/productization.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nc_korvath/base/dataobject.h"

namespace korvath {
namespace {

boost::shared_ptr<CDataObject> attributes() { return CDataObject::create(CObject::Null, ""); }

boost::shared_ptr<CProductization> withCode(int code) {
  boost::shared_ptr<CDataObject> spec = attributes();
  spec->setTaggedVal(tagProductCode, code);
  return CProductization::create(CObject::Null, "", spec);
}

TEST(Productization, DefaultsFillAbsentAttributes) {
  boost::shared_ptr<CProductization> p = CProductization::create(CObject::Null, "", attributes());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->object_type(), "Productization");
  EXPECT_EQ(p->getTaggedVal(tagOemName, ""), "?");
  EXPECT_EQ(p->getTaggedVal(tagProductName, ""), "?");
  EXPECT_EQ(p->getTaggedVal(tagProductShortName, ""), "???");
  EXPECT_EQ(p->getTaggedVal(tagProductVer, ""), "V?.??");
  // The fallback of -1 differs from the default code, so 0 here means that a value is really
  // stored.
  EXPECT_EQ(p->getTaggedVal(tagProductCode, -1), 0);

  // A null source is allowed and gives defaults just as an empty one does.
  boost::shared_ptr<CProductization> none = CProductization::create(CObject::Null, "", boost::shared_ptr<IGettable>());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getTaggedVal(tagProductVer, ""), "V?.??");
}

TEST(Productization, PresentAttributesAreTakenUnchangedEvenWhenEmpty) {
  boost::shared_ptr<CDataObject> spec = attributes();
  spec->setTaggedVal(tagOemName, "");
  spec->setTaggedVal(tagProductName, "Console");
  spec->setTaggedVal(tagProductVer, "V1.20");
  spec->setTaggedVal(tagProductCode, 20);
  boost::shared_ptr<CProductization> p = CProductization::create(CObject::Null, "", spec);
  EXPECT_EQ(p->getTaggedVal(tagOemName, "x"), "");
  EXPECT_EQ(p->getTaggedVal(tagProductName, ""), "Console");
  EXPECT_EQ(p->getTaggedVal(tagProductShortName, ""), "???");
  EXPECT_EQ(p->getTaggedVal(tagProductVer, ""), "V1.20");
  EXPECT_EQ(p->getTaggedVal(tagProductCode, -1), 20);
}

TEST(Productization, CompatibilityTable) {
  const std::vector<int> peers = {-1, 0, 5, 10, 20, 42, 45, 55, 56, 57, 60, 100, 101};
  struct Row {
    int own;
    std::set<int> compatible;
  };
  // Each row names the peers accepted; the loop expects all others to be refused. For 0, 10, 20
  // and 100 these are the peers not below the own code. 57 breaks that pattern: it takes the lower
  // 10, 20 and 55 but refuses 42, 45 and 56. The relation is not symmetric: 10 accepts 20, but 20
  // refuses 10.
  const std::vector<Row> rows = {
      {0, {0, 5, 10, 20, 42, 45, 55, 56, 57, 60, 100, 101}},
      {10, {10, 20, 42, 45, 55, 56, 57, 60, 100, 101}},
      {20, {20, 42, 45, 55, 56, 57, 60, 100, 101}},
      {57, {10, 20, 55, 57, 60, 100, 101}},
      {100, {100, 101}},
  };
  for (const Row& row : rows) {
    boost::shared_ptr<CProductization> p = withCode(row.own);
    for (int peer : peers) {
      EXPECT_EQ(p->isCompatibleWith(static_cast<ProductCode>(peer)), row.compatible.count(peer) == 1)
          << "own " << row.own << " peer " << peer;
    }
  }
}

// The page's values arrive as JSON text: a decimal code given as text is a real code.
TEST(Productization, CodeGivenAsNumericText) {
  struct Case {
    const char* text;
    int code;
  };
  // Spaces around the number and a sign are accepted, but the text must otherwise be one whole
  // number: "57x" and "5 7" give 0 and not 57 or 5. A value too large for an int stops at
  // 2147483647 instead of wrapping.
  const std::vector<Case> cases = {{"57", 57}, {" 20 ", 20}, {"+100", 100}, {"-3", -3}, {"", 0},
                                   {"abc", 0}, {"57x", 0},   {"5 7", 0},    {"99999999999", 2147483647}};
  for (const Case& c : cases) {
    boost::shared_ptr<CDataObject> spec = attributes();
    spec->setTaggedVal(tagProductCode, c.text);
    boost::shared_ptr<CProductization> p = CProductization::create(CObject::Null, "", spec);
    EXPECT_EQ(p->getTaggedVal(tagProductCode, -1), c.code) << '"' << c.text << '"';
  }

  boost::shared_ptr<CDataObject> spec = attributes();
  spec->setTaggedVal(tagProductCode, "57");
  boost::shared_ptr<CProductization> p = CProductization::create(CObject::Null, "", spec);
  EXPECT_TRUE(p->isCompatibleWith(kTVEID));
  // The refusals show that the converted code is the one in use: a code of 0, as for unreadable
  // text, accepts all listed peers from 0 up in the table above.
  EXPECT_FALSE(p->isCompatibleWith(kPRKID));
  EXPECT_FALSE(p->isCompatibleWith(kPRLID));
  EXPECT_TRUE(p->isCompatibleWith(static_cast<ProductCode>(60)));
}

TEST(Productization, AnIntCodeWinsOverText) {
  boost::shared_ptr<CDataObject> spec = attributes();
  spec->setTaggedVal(tagProductCode, "57");
  // The same tag now has text and an int, and the int is the one that counts: 10, not 57.
  spec->setTaggedVal(tagProductCode, 10);
  EXPECT_EQ(CProductization::create(CObject::Null, "", spec)->getTaggedVal(tagProductCode, -1), 10);
}

TEST(Productization, BindStoresTheTokenUnbindClearsIt) {
  boost::shared_ptr<CProductization> p = withCode(0);
  EXPECT_EQ(p->token(), kNoToken);
  EXPECT_TRUE(p->bind(5, NotifyCallback()));
  EXPECT_EQ(p->token(), 5u);
  EXPECT_TRUE(p->unbind());
  EXPECT_EQ(p->token(), kNoToken);
  EXPECT_TRUE(p->bind(7, NotifyCallback()));
  // Binding to kNoToken reports failure and also drops the token 7 bound before, so a failed bind
  // does not leave the old binding in place.
  EXPECT_FALSE(p->bind(kNoToken, NotifyCallback()));
  EXPECT_EQ(p->token(), kNoToken);
}

}  // namespace
}  // namespace korvath
