/*
 * Checks how settings are seeded, keyed, stored and converted, and how a single item turns its
 * text into bool, int and int64. The Config tests each build their own CConfig through makeConfig,
 * so that no setting leaks from one test into the next, and then write with setVal and read with
 * getVal. The ConfigItem tests create items directly and so cover the conversions without a
 * container around them.
 */
#include "nc_korvath/config/config.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/config/configitem.h"

namespace korvath {
namespace {

boost::shared_ptr<CDataObject> attributes() { return CDataObject::create(CObject::Null, ""); }

// The spec is handed on as it is, null included, and holds the start values from which the General
// section is filled.
boost::shared_ptr<CConfig> makeConfig(const boost::shared_ptr<IGettable>& spec) {
  return CConfig::create(CObject::Null, "", AppTutor, spec);
}

TEST(Config, IdentityAndNoQdrConfig) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->object_type(), "Config");
  EXPECT_EQ(config->object_type_attributes(), "");
  EXPECT_EQ(config->qdrConfig(), nullptr);
}

TEST(Config, InitSeedsGeneralFromNonEmptyStartValues) {
  boost::shared_ptr<CDataObject> spec = attributes();
  spec->setTaggedVal(tagUserName, "abc");
  spec->setTaggedVal(tagDeviceName, "");        // present but empty: no setting
  spec->setTaggedVal(tagControlName, "ctl");    // never copied
  spec->setTaggedVal(tagProductShortName, "PS");
  boost::shared_ptr<CConfig> config = makeConfig(spec);

  EXPECT_EQ(config->getVal("General", "UserName", ""), "abc");
  EXPECT_EQ(config->getVal("General", "ProductShortName", ""), "PS");
  // The default differs from an empty text, so these reads tell a setting that was never made from
  // one that is there but empty.
  EXPECT_EQ(config->getVal("General", "DeviceName", "absent"), "absent");
  EXPECT_EQ(config->getVal("General", "ControlName", "absent"), "absent");
  EXPECT_EQ(config->getVal("General", "Hostname", "absent"), "absent");
}

TEST(Config, NullSpecSeedsNothing) {
  boost::shared_ptr<CConfig> config = makeConfig(boost::shared_ptr<IGettable>());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->getVal("General", "UserName", "absent"), "absent");
}

TEST(Config, FullKeyIsSectionBackslashKeyAndFoldsCase) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  config->setVal("General", "UserName", "abc");

  EXPECT_EQ(config->getVal("general", "username", ""), "abc");
  // An empty section adds no backslash, so a key that already contains one reaches the same
  // setting.
  EXPECT_EQ(config->getVal("", "General\\UserName", ""), "abc");
  EXPECT_EQ(config->getVal("", "GENERAL\\username", ""), "abc");
  // Case is folded but nothing else: a key one letter short or with a trailing blank is another
  // key.
  EXPECT_EQ(config->getVal("General", "UserNam", "no"), "no");
  EXPECT_EQ(config->getVal("General", "UserName ", "no"), "no");
  EXPECT_EQ(config->getVal("Other", "UserName", "no"), "no");

  // A write under another spelling changes the same setting.
  config->setVal("", "general\\USERNAME", "xyz");
  EXPECT_EQ(config->getVal("General", "UserName", ""), "xyz");
  EXPECT_EQ(CConfig::fullKey("General", "UserName"), "General\\UserName");
  EXPECT_EQ(CConfig::fullKey("", "UserName"), "UserName");
}

TEST(Config, TypedWritesStoreTextAndTypedReadsConvert) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  config->setVal("S", "k", -5);
  EXPECT_EQ(config->getVal("S", "k", ""), "-5");
  EXPECT_EQ(config->getVal("S", "k", 7), -5);
  config->setVal("S", "k", true);
  EXPECT_EQ(config->getVal("S", "k", ""), "true");
  // The default stands in for a missing setting, not for an unreadable one: "true" has no leading
  // digits and gives 0, not 7.
  EXPECT_EQ(config->getVal("S", "k", 7), 0);
  EXPECT_TRUE(config->getVal("S", "k", false));
  config->setVal("S", "k", false);
  EXPECT_EQ(config->getVal("S", "k", std::string()), "false");
}

TEST(Config, MissingSettingsGiveTheDefaultAndAreNotCreated) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  EXPECT_TRUE(config->getVal("S", "flag", true));
  // Had the read above stored its default, the text would now be "true" and this read would give 0
  // instead of 42.
  EXPECT_EQ(config->getVal("S", "flag", 42), 42);
  EXPECT_EQ(config->getVal("S", "flag", "dflt"), "dflt");
  EXPECT_EQ(config->getVal("S", "flag", std::string("d2")), "d2");
  config->setVal("S", "flag", "yes");
  EXPECT_TRUE(config->getVal("S", "flag", false));
}

TEST(Config, NullTextsReadAsEmpty) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  const char* none = nullptr;
  EXPECT_EQ(config->getVal("S", "k", none), "");
  config->setVal("S", "k", none);
  // Writing a null text creates the setting with an empty value, so the default no longer applies.
  EXPECT_EQ(config->getVal("S", "k", "dflt"), "");
}

TEST(Config, SetVolatileChangesOnlyExistingSettings) {
  boost::shared_ptr<CConfig> config = makeConfig(attributes());
  // With no such setting yet the call is dropped. After setVal has made one, the second call finds
  // it under a different spelling.
  config->setVolatile("S", "k", "v");
  EXPECT_EQ(config->getVal("S", "k", "absent"), "absent");
  config->setVal("S", "k", "a");
  config->setVolatile("s", "K", "b");
  EXPECT_EQ(config->getVal("S", "k", ""), "b");
}

TEST(ConfigItem, Conversions) {
  struct Case {
    const char* text;
    bool asBool;
    int asInt;
  };
  // asBool takes "true" and "yes" in any case, and "1", but just as the whole text, so "yes " and
  // "2" are false. asInt skips leading blanks, takes a sign and digits up to the first other
  // character ("12abc" gives 12, "abc12" gives 0) and clamps to INT_MIN and INT_MAX.
  const std::vector<Case> cases = {
      {"true", true, 0},   {"TRUE", true, 0},   {"Yes", true, 0},     {"yEs", true, 0},
      {"1", true, 1},      {" yes", false, 0},  {"yes ", false, 0},   {"2", false, 2},
      {"0", false, 0},     {"", false, 0},      {"on", false, 0},     {"12abc", false, 12},
      {"  -7x", false, -7}, {"+3", false, 3},   {"abc12", false, 0},  {"truex", false, 0},
      {"99999999999", false, INT_MAX},          {"-99999999999", false, INT_MIN},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<CConfigItem> item = CConfigItem::create(CObject::Null, "S\\k", c.text);
    EXPECT_EQ(item->asBool(), c.asBool) << '"' << c.text << '"';
    EXPECT_EQ(item->asInt(), c.asInt) << '"' << c.text << '"';
    EXPECT_EQ(item->asString(), c.text);
  }
  EXPECT_EQ(CConfigItem::create(CObject::Null, "k", "9223372036854775807")->asInt64(), INT64_MAX);
  // One value fits exactly and the next two lie outside 64 bits, where the result is clamped as in
  // asInt.
  EXPECT_EQ(CConfigItem::create(CObject::Null, "k", "99999999999999999999")->asInt64(), INT64_MAX);
  EXPECT_EQ(CConfigItem::create(CObject::Null, "k", "-99999999999999999999")->asInt64(), INT64_MIN);
  EXPECT_EQ(CConfigItem::create(CObject::Null, "k", "12345678901x")->asInt64(), 12345678901LL);
}

TEST(ConfigItem, TaggedRecordOffersKeyAndValue) {
  boost::shared_ptr<CConfigItem> item = CConfigItem::create(CObject::Null, "General\\Port", "5405");
  EXPECT_TRUE(item->isA());
  EXPECT_EQ(item->object_type(), "ConfigItem");
  EXPECT_EQ(item->getTaggedVal(tagKey, ""), "General\\Port");
  EXPECT_EQ(item->getTaggedVal(tagValue, std::string()), "5405");
  // The text read checks the tag and gives the default for one it does not hold.
  EXPECT_EQ(item->getTaggedVal(tagName, "d"), "d");
  EXPECT_EQ(item->getTaggedVal(tagName, 0), 5405);              // every numeric read converts
  EXPECT_EQ(item->getTaggedVal(tagName, int64_t(1)), int64_t(5405));
  // The bool read converts too: "5405" is none of the true texts, so the result is false and not
  // the default.
  EXPECT_FALSE(item->getTaggedVal(tagName, true));
  EXPECT_FALSE(item->getTaggedVal(tagImage, Blob::Null));
  EXPECT_TRUE(item->hasTaggedVal(tagKey));
  EXPECT_TRUE(item->hasTaggedVal(tagValue));
  EXPECT_FALSE(item->hasTaggedVal(tagName));
  EXPECT_EQ(item->getEntityType(), kConfigEntity);
  EXPECT_EQ(item->getEntityId(), 0);
  // An item with neither key nor value does not count as valid.
  EXPECT_FALSE(CConfigItem::create(CObject::Null, "", "")->isA());
}

}  // namespace
}  // namespace korvath
