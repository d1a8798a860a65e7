/*
 * Feeds JSON texts to JSonUtil::ExtractData and reads what was stored back by tag. Most cases go
 * through Extract(), which gives each text a target of its own, then through Text() or Number(),
 * whose defaults no case expects, so that a tag left unset fails the comparison. Where absence is
 * the expected result, hasTaggedVal is asked instead. The cases together fix which key goes to
 * which tag, how values become text and numbers, which member wins when two share a tag, and which
 * inputs store nothing.
 */
#include "plugin/controller/jsonUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"

namespace {

using korvath::Tag;

// Creates a new target for each text, so nothing from an earlier text can satisfy a later check. A
// text that cannot be read shows only as absent tags in the object returned.
boost::shared_ptr<korvath::CDataObject> Extract(const std::string& json) {
  boost::shared_ptr<korvath::CDataObject> data = korvath::CDataObject::create(korvath::CObject::Null, "");
  JSonUtil::ExtractData(json, data);
  return data;
}

// The default differs from the empty text, so a JSON null, which is stored as "", can be told from
// a tag that was never set.
std::string Text(const boost::shared_ptr<korvath::CDataObject>& data, Tag tag) {
  return data->getTaggedVal(tag, std::string("<absent>"));
}

// The default is not 0, because 0 is a real result here: "abc" and true both store it under
// tagCLASSID.
int Number(const boost::shared_ptr<korvath::CDataObject>& data, Tag tag) { return data->getTaggedVal(tag, -12345); }

struct TextKey {
  const char* key;
  Tag tag;
};

// Some keys land under a tag of another name, and callers depend on the table as it stands:
// ComputerName goes to tagControlName, while ControlName goes to tagDeviceName.
TEST(JSonUtilExtractData, EveryTextKeyLandsUnderItsTagWhateverItsCase) {
  const TextKey keys[] = {
      {"ipAddress", korvath::tagAddress},         {"MacAddress", korvath::tagMacAddress},
      {"HostName", korvath::tagHostname},         {"Name", korvath::tagName},
      {"DisplayName", korvath::tagDisplayName},   {"ComputerName", korvath::tagControlName},
      {"ControlName", korvath::tagDeviceName},    {"Gateway", korvath::tagGateway},
      {"Password", korvath::tagPassword},         {"OemName", korvath::tagOemName},
      {"UserName", korvath::tagUserName},         {"OperatorName", korvath::tagOperatorName},
      {"ProductName", korvath::tagProductName},   {"ProductShortName", korvath::tagProductShortName},
      {"ProductVer", korvath::tagProductVer},     {"Department", korvath::tagDepartment},
      {"Room", korvath::tagRoom},                 {"SCHOOL", korvath::tagSchool},
      {"USER", korvath::tagUser},                 {"Email", korvath::tagEmail},
      {"LessonRoom", korvath::tagLessonRoom},     {"LessonTitle", korvath::tagLessonTitle},
      {"LessonTeacher", korvath::tagLessonTeacher}, {"UniqueID", korvath::tagUniqueID},
      {"Encoding", korvath::tagEncoding},         {"Caption", korvath::tagCaption},
      {"Text", korvath::tagText},                 {"BrowseRoom", korvath::tagBrowseRoom},
      {"BrowsePrefix", korvath::tagBrowsePrefix},
  };
  for (const TextKey& key : keys) {
    std::string upper = key.key, lower = key.key;
    // The cast to unsigned char is needed because toupper and tolower are undefined for negative
    // values other than EOF.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const std::string& name : {std::string(key.key), upper, lower}) {
      // For Room the text is {"Room":"v:\"x\""}. The stored value must be v:"x", with the JSON
      // escapes undone and the colon kept.
      boost::shared_ptr<korvath::CDataObject> data = Extract("{\"" + name + "\":\"v:\\\"x\\\"\"}");
      EXPECT_EQ(Text(data, key.tag), "v:\"x\"") << name;
    }
  }
}

// A value is first turned into text and then its leading number is read, which explains the odd
// rows: " -3x" gives -3, 1.9 gives 1, and true gives 0. Twenty nines in quotes are clamped to
// 2147483647, but without quotes they become "1e+20", whose leading number is 1.
TEST(JSonUtilExtractData, NumberKeysStoreTheNumberOfTheirText) {
  struct NumberKey {
    const char* json;
    Tag tag;
    int value;
  };
  const NumberKey keys[] = {
      {"{\"CLASSID\":\"17\"}", korvath::tagCLASSID, 17},
      {"{\"classid\":17}", korvath::tagCLASSID, 17},
      {"{\"CLASSID\":true}", korvath::tagCLASSID, 0},
      {"{\"CLASSID\":\"abc\"}", korvath::tagCLASSID, 0},
      {"{\"CLASSID\":\" -3x\"}", korvath::tagCLASSID, -3},
      {"{\"CLASSID\":\"99999999999999999999\"}", korvath::tagCLASSID, 2147483647},
      // jsoncpp reads this as a real and writes it "1e+20".
      {"{\"CLASSID\":99999999999999999999}", korvath::tagCLASSID, 1},
      {"{\"CLASSID\":1.9}", korvath::tagCLASSID, 1},
      {"{\"FlagUserName\":\"1\"}", korvath::tagFlagUserName, 1},
      {"{\"FlagFirstName\":2}", korvath::tagFlagForename, 2},
      {"{\"FlagForename\":3}", korvath::tagFlagForename, 3},
      {"{\"FlagLastName\":4}", korvath::tagFlagSurname, 4},
      {"{\"FlagSurname\":5}", korvath::tagFlagSurname, 5},
      {"{\"FlagClassName\":6}", korvath::tagFlagClassName, 6},
      {"{\"FlagStudentID\":7}", korvath::tagFlagStudentID, 7},
      {"{\"ProductCode\":\"512\"}", korvath::tagProductCode, 512},
      {"{\"Port\":5405}", korvath::tagPort, 5405},
      {"{\"port\":\"6000\"}", korvath::tagPort, 6000},
  };
  for (const NumberKey& key : keys) {
    EXPECT_EQ(Number(Extract(key.json), key.tag), key.value) << key.json;
  }
}

// Port differs from CLASSID: a result of 0 is not stored at all. "0", "abc" and null (an empty
// text) all read as 0, so the tag stays absent, while the other members of the same text are still
// stored.
TEST(JSonUtilExtractData, PortZeroOrWithoutDigitsStoresNothing) {
  boost::shared_ptr<korvath::CDataObject> data = Extract("{\"UserName\":\"teacher1\",\"Port\":\"0\"}");
  EXPECT_EQ(Text(data, korvath::tagUserName), "teacher1");
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagPort));
  EXPECT_FALSE(Extract("{\"Port\":\"abc\"}")->hasTaggedVal(korvath::tagPort));
  EXPECT_FALSE(Extract("{\"Port\":null}")->hasTaggedVal(korvath::tagPort));
}

// Two names that share a tag overwrite each other, and the order of the names decides, not their
// order in the text. Capitals come before small letters in byte order, so PORT stores 6000 first
// and port then replaces it with 5405.
TEST(JSonUtilExtractData, MembersAreTakenInByteOrderSoTheLaterNameWins) {
  // "PORT" sorts before "port": port is stored last.
  EXPECT_EQ(Number(Extract("{\"port\":\"5405\",\"PORT\":\"6000\"}"), korvath::tagPort), 5405);
  // The same pair the other way round gives the same result, which shows that the order in the
  // text has no say.
  EXPECT_EQ(Number(Extract("{\"PORT\":\"6000\",\"port\":\"5405\"}"), korvath::tagPort), 5405);
  // FlagFirstName sorts before FlagForename.
  EXPECT_EQ(Number(Extract("{\"FlagForename\":\"1\",\"FlagFirstName\":\"2\"}"), korvath::tagFlagForename), 1);
}

// A null is stored as an empty text rather than skipped. 18446744073709551615 is the largest
// unsigned 64-bit number and must keep all its digits, and the two UTF-8 bytes of the accented
// letter pass through unchanged.
TEST(JSonUtilExtractData, ValuesOfEveryJsonTypeBecomeText) {
  boost::shared_ptr<korvath::CDataObject> data = Extract(
      "{\"Name\":null,\"Room\":true,\"Caption\":false,\"Text\":-42,\"Email\":18446744073709551615,"
      "\"USER\":2.5,\"DisplayName\":\"caf\xc3\xa9\"}");
  EXPECT_EQ(Text(data, korvath::tagName), "");
  EXPECT_EQ(Text(data, korvath::tagRoom), "true");
  EXPECT_EQ(Text(data, korvath::tagCaption), "false");
  EXPECT_EQ(Text(data, korvath::tagText), "-42");
  EXPECT_EQ(Text(data, korvath::tagEmail), "18446744073709551615");
  EXPECT_EQ(Text(data, korvath::tagUser), "2.5");
  EXPECT_EQ(Text(data, korvath::tagDisplayName), "caf\xc3\xa9");
}

// A skipped member leaves its tag unset, even for number keys: "CLASSID":[] does not store 0. Room
// shows that skipping one member does not end the walk over the rest.
TEST(JSonUtilExtractData, ArraysAndObjectsAreSkippedAndTheOtherMembersKept) {
  boost::shared_ptr<korvath::CDataObject> data =
      Extract("{\"Name\":[1,2],\"Port\":{\"a\":1},\"CLASSID\":[],\"Room\":\"r1\",\"Text\":{}}");
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagName));
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagPort));
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagCLASSID));
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagText));
  EXPECT_EQ(Text(data, korvath::tagRoom), "r1");
}

// Names are compared whole apart from case: the trailing space in "ipAddress " makes it an unknown
// name, and it is not trimmed to fit.
TEST(JSonUtilExtractData, UnknownNamesAreIgnored) {
  boost::shared_ptr<korvath::CDataObject> data = Extract("{\"Unknown\":\"x\",\"ipAddress \":\"y\",\"Name\":\"n\"}");
  EXPECT_EQ(Text(data, korvath::tagName), "n");
  EXPECT_FALSE(data->hasTaggedVal(korvath::tagAddress));
}

// Extraction is all or nothing. The unclosed object already holds a complete Name member, and the
// last text has a good Name after its deep array, yet neither may leave anything behind. The other
// texts are either malformed or have a root that is not an object.
TEST(JSonUtilExtractData, TextsThatAreNotAJsonObjectStoreNothing) {
  const std::string texts[] = {
      "",
      "not json",
      "[{\"Name\":\"x\"}]",
      "\"Name\"",
      "42",
      "null",
      "{\"Name\":\"x\"",  // not closed
      "{\"Name\":}",
      std::string(100000, '[') + std::string(100000, ']'),  // deeper than the reader takes
      "{\"Text\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"Name\":\"x\"}",
  };
  for (const std::string& text : texts) {
    boost::shared_ptr<korvath::CDataObject> data = Extract(text);
    EXPECT_FALSE(data->hasTaggedVal(korvath::tagName)) << text.substr(0, 40);
    EXPECT_FALSE(data->hasTaggedVal(korvath::tagText)) << text.substr(0, 40);
  }
}

TEST(JSonUtilExtractData, CommentsAreAllowedAndAnEmptyTargetIsSafe) {
  boost::shared_ptr<korvath::CDataObject> data = Extract("// config\n{ /* the room */ \"Room\": \"r2\" }");
  EXPECT_EQ(Text(data, korvath::tagRoom), "r2");
  // There is nothing to compare here: the check is that the call returns when the target pointer
  // is null.
  JSonUtil::ExtractData("{\"Room\":\"r\"}", boost::shared_ptr<korvath::ISettable>());
}

}  // namespace
