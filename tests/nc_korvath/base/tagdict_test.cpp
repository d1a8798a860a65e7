/*
 * Checks the tag dictionary against a separate list whose rows give each tag's enumerator, number
 * and type. Names derived from the list are looked up in several spellings, and tags are turned
 * back into names and types, so a mismatch in either direction shows. The dictionary is shared by
 * the whole process and answers only between initialize and deinitialize, which the fixture takes
 * care of. Where two names differ only in case, a lookup by name reaches one record for both.
 */
#include "nc_korvath/base/tagdict.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tag_list.h"

namespace korvath {
namespace {

using tag_list::kListedTags;
using tag_list::ListedTag;

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a signed char could pass.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A tag's name is its enumerator without "tag", except these, which differ only in case.
std::string expectedName(const ListedTag& row) {
  // Cutting three letters turns "tagPort" into "Port". For 243 the same cut would give "User",
  // while the dictionary holds "USER".
  static const std::map<int, std::string> exceptions = {{243, "USER"}, {245, "SCHOOL"}, {246, "EMAIL"}};
  std::map<int, std::string>::const_iterator it = exceptions.find(row.value);
  return it != exceptions.end() ? it->second : std::string(row.enumerator).substr(3);
}

// The dictionary is process-wide: each test finds it built and leaves it as it was.
class TagDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Looking up a known name tells whether the dictionary is built. This must come before
    // initialize, after which the answer would always be yes.
    wasBuilt_ = tagdict::getTagInfo("Port") != nullptr;
    tagdict::initialize();
  }
  void TearDown() override {
    if (!wasBuilt_) tagdict::deinitialize();
  }

 private:
  bool wasBuilt_ = false;
};

// The list goes by value: its enumerators must count from 0 to 246, each once.
TEST_F(TagDictTest, EnumeratorsCarryTheListedValues) {
  // This is an ASSERT because the loop below indexes up to 246 and would run past the end of a
  // shorter list.
  ASSERT_EQ(247u, sizeof(kListedTags) / sizeof(kListedTags[0]));
  for (int value = 0; value < 247; ++value) {
    const ListedTag& row = kListedTags[value];
    EXPECT_EQ(value, row.value) << row.enumerator;
    EXPECT_EQ(value, static_cast<int>(row.tag)) << row.enumerator;
  }
  EXPECT_EQ(247, kTagCount);
}

TEST_F(TagDictTest, EveryTagHasItsNameAndType) {
  // Where two names coincide without case, the later row owns the key.
  std::map<std::string, const ListedTag*> owner;
  for (const ListedTag& row : kListedTags) owner[lower(expectedName(row))] = &row;

  std::set<const TagInfo*> distinct;
  for (const ListedTag& row : kListedTags) {
    std::string name = expectedName(row);
    SCOPED_TRACE(name);
    // A tag keeps its own spelling even when another tag owns the shared key, so this check uses
    // the row itself and not the owner.
    EXPECT_EQ(name, tagdict::tagToName(row.tag));

    // The type goes by name, so a clash gives the owner's.
    const int expectedTag = owner[lower(name)]->value;
    const TaggedValType expectedType = owner[lower(name)]->type;
    EXPECT_EQ(expectedType, tagdict::typeOf(row.tag));
    for (const std::string& spelling : {name, lower(name), upper(name)}) {
      TagInfo* info = tagdict::getTagInfo(spelling.c_str());
      ASSERT_TRUE(info != nullptr) << spelling;
      EXPECT_EQ(expectedTag, static_cast<int>(info->tag));
      EXPECT_EQ(expectedType, info->type);
      distinct.insert(info);
    }
  }
  // The 247 rows less two clashes leave 245 records. The set holds pointers, so a spelling that
  // returned a separate copy would raise the count.
  EXPECT_EQ(245u, distinct.size());
}

TEST_F(TagDictTest, TheTwoNameClashes) {
  for (const char* name : {"ClassID", "CLASSID", "classid", "cLaSsId"}) {
    TagInfo* info = tagdict::getTagInfo(name);
    ASSERT_TRUE(info != nullptr) << name;
    EXPECT_EQ(tagCLASSID, info->tag);
    EXPECT_EQ(kInt, info->type);
  }
  for (const char* name : {"Username", "UserName", "USERNAME", "username"}) {
    TagInfo* info = tagdict::getTagInfo(name);
    ASSERT_TRUE(info != nullptr) << name;
    EXPECT_EQ(tagUserName, info->tag);
    EXPECT_EQ(kString, info->type);
  }
  // Going from tag to name and back is not always the identity: tagClassID gives "ClassID", and
  // looking that up gives tagCLASSID.
  EXPECT_EQ("ClassID", tagdict::tagToName(tagClassID));
  EXPECT_EQ("CLASSID", tagdict::tagToName(tagCLASSID));
  EXPECT_EQ("Username", tagdict::tagToName(tagUsername));
  EXPECT_EQ("UserName", tagdict::tagToName(tagUserName));
  EXPECT_EQ(kInt, tagdict::typeOf(tagClassID));
  EXPECT_EQ(kString, tagdict::typeOf(tagUsername));
}

TEST_F(TagDictTest, SpotChecks) {
  TagInfo* info = tagdict::getTagInfo("maxpacketsize");
  ASSERT_TRUE(info != nullptr);
  EXPECT_EQ(tagMaxPacketSize, info->tag);
  EXPECT_EQ(kInt, info->type);
  info = tagdict::getTagInfo("email");
  ASSERT_TRUE(info != nullptr);
  EXPECT_EQ(tagEmail, info->tag);
  EXPECT_EQ(kString, info->type);
  EXPECT_EQ("USER", tagdict::tagToName(tagUser));
  EXPECT_EQ(kInt64, tagdict::typeOf(tagConnectTime));
  EXPECT_EQ(kBlob, tagdict::typeOf(tagBlob));
}

TEST_F(TagDictTest, UnknownNamesAndTagsFindNothing) {
  EXPECT_EQ(nullptr, tagdict::getTagInfo("NoSuchTag"));
  EXPECT_EQ(nullptr, tagdict::getTagInfo(""));
  // The whole name must match; a trailing blank is not trimmed.
  EXPECT_EQ(nullptr, tagdict::getTagInfo("Port "));
  EXPECT_EQ(nullptr, tagdict::getTagInfo(nullptr));
  // 247 is the first value past the last tag, 246, so it catches a bound that is off by one.
  EXPECT_EQ("", tagdict::tagToName(static_cast<Tag>(247)));
  EXPECT_EQ("", tagdict::tagToName(static_cast<Tag>(-1)));
  EXPECT_EQ(kUndefinedTaggedValType, tagdict::typeOf(static_cast<Tag>(247)));
  EXPECT_EQ(kUndefinedTaggedValType, tagdict::typeOf(static_cast<Tag>(100000)));
}

TEST_F(TagDictTest, BeforeItIsBuiltEveryQueryAnswersNothing) {
  // SetUp has just built the dictionary, so it has to be torn down first. The test must also end
  // with it built, because TearDown does not rebuild one that was standing before.
  tagdict::deinitialize();
  EXPECT_EQ(nullptr, tagdict::getTagInfo("Port"));
  EXPECT_EQ("", tagdict::tagToName(tagPort));
  EXPECT_EQ(kUndefinedTaggedValType, tagdict::typeOf(tagPort));
  tagdict::deinitialize();  // twice is harmless
  tagdict::initialize();
  TagInfo* info = tagdict::getTagInfo("Port");
  ASSERT_TRUE(info != nullptr);
  // Building again while it stands keeps the pointers already handed out.
  tagdict::initialize();
  // Comparing pointers, not contents, shows that the second initialize did not replace the record.
  EXPECT_EQ(info, tagdict::getTagInfo("PORT"));
  EXPECT_EQ(tagPort, info->tag);
}

// A plain TEST is enough, since TagInfo needs no dictionary. The default of -1 lies outside the
// tag range, whereas 0 would be a real tag.
TEST(TagInfoTest, DefaultIsMinusOne) {
  TagInfo info;
  EXPECT_EQ(-1, static_cast<int>(info.tag));
  EXPECT_EQ(-1, static_cast<int>(info.type));
  TagInfo set(tagPort, kInt);
  EXPECT_EQ(tagPort, set.tag);
  EXPECT_EQ(kInt, set.type);
}

}  // namespace
}  // namespace korvath
