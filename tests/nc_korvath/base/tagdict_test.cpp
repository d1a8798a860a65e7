#include "nc_korvath/base/tagdict.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace korvath {
namespace {

// The tag list as written down for the project (tests/data), read independently of the
// dictionary's own table.
struct Listed {
  std::string enumerator;
  TaggedValType type;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path.c_str());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TaggedValType typeNamed(const std::string& name) {
  if (name == "kInt") return kInt;
  if (name == "kBool") return kBool;
  if (name == "kString") return kString;
  if (name == "kBlob") return kBlob;
  if (name == "kInt64") return kInt64;
  return kUndefinedTaggedValType;
}

std::map<int, Listed> loadList() {
  std::map<int, Listed> list;
  std::istringstream in(readFile(std::string(KORVATH_TEST_DATA_DIR) + "/nc_korvath/base/tag_list.txt"));
  const std::regex header("^- `(k\\w+)` \\((\\d+) tags?\\): (.*)$");
  const std::regex entry("(\\d+) `(tag\\w+)`");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, header)) continue;
    TaggedValType type = typeNamed(m[1]);
    int announced = std::stoi(m[2]);
    std::string rest = m[3];
    int count = 0;
    for (std::sregex_iterator it(rest.begin(), rest.end(), entry), end; it != end; ++it, ++count) {
      int value = std::stoi((*it)[1]);
      EXPECT_EQ(0u, list.count(value)) << "listed twice: " << value;
      list[value] = Listed{(*it)[2], type};
    }
    EXPECT_EQ(announced, count) << m[1];
  }
  return list;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A tag's name is its enumerator without "tag", except these, which differ only in case.
std::string expectedName(int value, const std::string& enumerator) {
  static const std::map<int, std::string> exceptions = {{243, "USER"}, {245, "SCHOOL"}, {246, "EMAIL"}};
  std::map<int, std::string>::const_iterator it = exceptions.find(value);
  return it != exceptions.end() ? it->second : enumerator.substr(3);
}

class TagDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tagdict::initialize();
    list = loadList();
  }
  std::map<int, Listed> list;
};

TEST_F(TagDictTest, TheListHasEveryTagOnce) {
  ASSERT_EQ(247u, list.size());
  EXPECT_EQ(0, list.begin()->first);
  EXPECT_EQ(246, list.rbegin()->first);
  std::map<TaggedValType, int> perType;
  for (const auto& row : list) ++perType[row.second.type];
  EXPECT_EQ(101, perType[kInt]);
  EXPECT_EQ(65, perType[kBool]);
  EXPECT_EQ(75, perType[kString]);
  EXPECT_EQ(5, perType[kBlob]);
  EXPECT_EQ(1, perType[kInt64]);
}

TEST_F(TagDictTest, EnumeratorsCarryTheListedValues) {
  std::string header = readFile(std::string(KORVATH_TEST_DATA_DIR) + "/../../src/nc_korvath/base/tags.h");
  ASSERT_FALSE(header.empty());
  const std::regex enumerator("\\b(tag\\w+) = (\\d+),");
  std::map<int, std::string> declared;
  for (std::sregex_iterator it(header.begin(), header.end(), enumerator), end; it != end; ++it) {
    declared[std::stoi((*it)[2])] = (*it)[1];
  }
  ASSERT_EQ(list.size(), declared.size());
  for (const auto& row : list) EXPECT_EQ(row.second.enumerator, declared[row.first]) << row.first;
  EXPECT_EQ(247, kTagCount);
}

TEST_F(TagDictTest, EveryTagHasItsNameAndType) {
  // Where two names coincide without case, the later row owns the key.
  std::map<std::string, int> owner;
  for (const auto& row : list) owner[lower(expectedName(row.first, row.second.enumerator))] = row.first;

  std::set<const TagInfo*> distinct;
  for (const auto& row : list) {
    Tag tag = static_cast<Tag>(row.first);
    std::string name = expectedName(row.first, row.second.enumerator);
    SCOPED_TRACE(name);
    EXPECT_EQ(name, tagdict::tagToName(tag));

    int expectedTag = owner[lower(name)];
    TaggedValType expectedType = list[expectedTag].type;
    EXPECT_EQ(expectedType, tagdict::typeOf(tag));
    for (const std::string& spelling : {name, lower(name), upper(name)}) {
      TagInfo* info = tagdict::getTagInfo(spelling.c_str());
      ASSERT_TRUE(info != nullptr) << spelling;
      EXPECT_EQ(expectedTag, static_cast<int>(info->tag));
      EXPECT_EQ(expectedType, info->type);
      distinct.insert(info);
    }
  }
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
  EXPECT_EQ(nullptr, tagdict::getTagInfo("Port "));
  EXPECT_EQ(nullptr, tagdict::getTagInfo(nullptr));
  EXPECT_EQ("", tagdict::tagToName(static_cast<Tag>(247)));
  EXPECT_EQ("", tagdict::tagToName(static_cast<Tag>(-1)));
  EXPECT_EQ(kUndefinedTaggedValType, tagdict::typeOf(static_cast<Tag>(247)));
  EXPECT_EQ(kUndefinedTaggedValType, tagdict::typeOf(static_cast<Tag>(100000)));
}

TEST_F(TagDictTest, BeforeItIsBuiltEveryQueryAnswersNothing) {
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
  EXPECT_EQ(info, tagdict::getTagInfo("PORT"));
  EXPECT_EQ(tagPort, info->tag);
}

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
