/*
 * Copies the known members of a JSON object into tagged values. The text is parsed first, and each
 * member name is then looked up in one table that gives both the tag and the form the value is
 * stored in. Each value passes through a text form before it is stored, so a number and the same
 * number in quotes end up alike. The code keeps no state between calls; a member with an unknown
 * name or without a text form is passed over and the rest are still stored.
 */
#include "plugin/controller/jsonUtil.h"

#include <exception>

#include <json/json.h>

#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/tags.h"
#include "plugin/controller/MsgParameters.h"

namespace {

// kNonZeroNumber differs from kNumber only at zero: the target is then not called, so whatever it
// held under that tag stays as it was.
enum class StoredAs { kText, kNumber, kNonZeroNumber };

struct JsonKey {
  const char* name;
  korvath::Tag tag;
  StoredAs storedAs;
};

// In the order of comparison; the first key equal to a member name decides.
const JsonKey kKeys[] = {
    {"ipAddress", korvath::tagAddress, StoredAs::kText},
    {"MacAddress", korvath::tagMacAddress, StoredAs::kText},
    {"HostName", korvath::tagHostname, StoredAs::kText},
    {"Name", korvath::tagName, StoredAs::kText},
    {"DisplayName", korvath::tagDisplayName, StoredAs::kText},
    {"ComputerName", korvath::tagControlName, StoredAs::kText},
    {"ControlName", korvath::tagDeviceName, StoredAs::kText},
    {"Gateway", korvath::tagGateway, StoredAs::kText},
    {"Password", korvath::tagPassword, StoredAs::kText},
    {"Port", korvath::tagPort, StoredAs::kNonZeroNumber},
    {"OemName", korvath::tagOemName, StoredAs::kText},
    {"UserName", korvath::tagUserName, StoredAs::kText},
    {"OperatorName", korvath::tagOperatorName, StoredAs::kText},
    {"ProductName", korvath::tagProductName, StoredAs::kText},
    {"ProductShortName", korvath::tagProductShortName, StoredAs::kText},
    {"ProductVer", korvath::tagProductVer, StoredAs::kText},
    // Everything that reads the product code reads it as a number.
    {"ProductCode", korvath::tagProductCode, StoredAs::kNumber},
    {"Department", korvath::tagDepartment, StoredAs::kText},
    {"Room", korvath::tagRoom, StoredAs::kText},
    {"SCHOOL", korvath::tagSchool, StoredAs::kText},
    {"CLASSID", korvath::tagCLASSID, StoredAs::kNumber},
    {"USER", korvath::tagUser, StoredAs::kText},
    {"Email", korvath::tagEmail, StoredAs::kText},
    {"LessonRoom", korvath::tagLessonRoom, StoredAs::kText},
    {"LessonTitle", korvath::tagLessonTitle, StoredAs::kText},
    {"LessonTeacher", korvath::tagLessonTeacher, StoredAs::kText},
    {"FlagUserName", korvath::tagFlagUserName, StoredAs::kNumber},
    {"FlagFirstName", korvath::tagFlagForename, StoredAs::kNumber},
    {"FlagForename", korvath::tagFlagForename, StoredAs::kNumber},
    {"FlagLastName", korvath::tagFlagSurname, StoredAs::kNumber},
    {"FlagSurname", korvath::tagFlagSurname, StoredAs::kNumber},
    {"FlagClassName", korvath::tagFlagClassName, StoredAs::kNumber},
    {"FlagStudentID", korvath::tagFlagStudentID, StoredAs::kNumber},
    {"UniqueID", korvath::tagUniqueID, StoredAs::kText},
    {"Encoding", korvath::tagEncoding, StoredAs::kText},
    {"Caption", korvath::tagCaption, StoredAs::kText},
    {"Text", korvath::tagText, StoredAs::kText},
    {"BrowseRoom", korvath::tagBrowseRoom, StoredAs::kText},
    {"BrowsePrefix", korvath::tagBrowsePrefix, StoredAs::kText},
};

// The result points into the constant table, so it stays valid and must not be freed. Null means
// the name is unknown.
const JsonKey* findKey(const std::string& name) {
  for (const JsonKey& key : kKeys) {
    if (korvath::iequals(name, key.name)) return &key;
  }
  return nullptr;
}

// The JSON reader with its default features (comments allowed, any root). It raises an
// exception for nesting deeper than its limit; such a text counts as not JSON.
bool parse(const std::string& json, Json::Value& root) {
  try {
    Json::Reader reader;
    // The last argument tells the reader not to collect comments; they are still accepted in the
    // text.
    return reader.parse(json, root, false);
  } catch (const std::exception&) {
    return false;
  }
}

// The member's value as text; false for arrays and objects, which have none.
bool valueText(const Json::Value& value, std::string& text) {
  switch (value.type()) {
    case Json::nullValue:
      // Null counts as a value, so a text key is stored as empty text instead of being skipped.
      text.clear();
      return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::stringValue:
    case Json::booleanValue:
      text = value.asString();
      return true;
    case Json::arrayValue:
    case Json::objectValue:
      break;
  }
  return false;
}

}  // namespace

void JSonUtil::ExtractData(std::string json, boost::shared_ptr<korvath::ISettable> target) {
  if (json.empty() || !target) return;
  Json::Value root;
  // The object check has to come before getMemberNames, because valid JSON may also have an array
  // or a plain value at its root.
  if (!parse(json, root) || !root.isObject()) return;
  // getMemberNames lists the names in ascending byte order.
  const Json::Value::Members names = root.getMemberNames();
  // Two names can lead to one tag: with both FlagFirstName and FlagForename present, FlagFirstName
  // sorts first, so the value of FlagForename is the later one handed to the target.
  for (const std::string& name : names) {
    const JsonKey* key = findKey(name);
    if (key == nullptr) continue;
    std::string text;
    if (!valueText(root[name], text)) continue;
    switch (key->storedAs) {
      case StoredAs::kText:
        target->setTaggedVal(key->tag, text);
        break;
      case StoredAs::kNumber:
        target->setTaggedVal(key->tag, MsgParameters::numberOf(text));
        break;
      case StoredAs::kNonZeroNumber: {
        // A port given as 8080 or as "8080" reaches this line as the same text.
        const int number = MsgParameters::numberOf(text);
        if (number != 0) target->setTaggedVal(key->tag, number);
        break;
      }
    }
  }
}
