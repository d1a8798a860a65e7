/*
 * Maps tag names to tags with their value types, and tags back to names. A static table fills one
 * tagdictPriv, which keeps two maps: one keyed by name without regard to case, one keyed by tag.
 * The static tagdict methods forward to that single instance and report nothing found while it
 * does not exist. Building it also installs two lookup functions in CDataObject, which come back
 * through the same static methods. Call initialize before a lookup is expected to succeed, and
 * deinitialize once no pointer from getTagInfo is still in use.
 */
#include "nc_korvath/base/tagdict.h"

#include <cstddef>

#include "nc_korvath/base/dataobject.h"

namespace korvath {

namespace {

// One entry of the static table. defineTag copies its contents into both maps, and lookups then
// read the maps, not the table.
struct TagRow {
  const char* name;
  Tag tag;
  TaggedValType type;
};

// One row per tag, in tag order. The name is the enumerator without "tag", except the last
// ones that differ in case. "ClassID"/"CLASSID" and "Username"/"UserName" are one key each
// without regard to case; the later row wins.
const TagRow kTagRows[] = {
    {"ObjectID", tagObjectID, kInt},
    {"ClassID", tagClassID, kString},
    {"Token", tagToken, kInt},
    {"Node", tagNode, kInt},
    {"Type", tagType, kInt},
    {"Key", tagKey, kString},
    {"Value", tagValue, kString},
    {"Name", tagName, kString},
    {"Hostname", tagHostname, kString},
    {"Address", tagAddress, kString},
    {"Port", tagPort, kInt},
    {"Transport", tagTransport, kInt},
    {"Protocol", tagProtocol, kInt},
    {"Username", tagUsername, kString},
    {"Password", tagPassword, kString},
    {"Session", tagSession, kInt},
    {"Prefix", tagPrefix, kString},
    {"Blob", tagBlob, kBlob},
    {"DisplayName", tagDisplayName, kString},
    {"MacAddress", tagMacAddress, kString},
    {"ProductVer", tagProductVer, kString},
    {"Gateway", tagGateway, kString},
    {"OemName", tagOemName, kString},
    {"ProductName", tagProductName, kString},
    {"ProductShortName", tagProductShortName, kString},
    {"Width", tagWidth, kInt},
    {"Height", tagHeight, kInt},
    {"Mode", tagMode, kInt},
    {"Scale", tagScale, kInt},
    {"X", tagX, kInt},
    {"Y", tagY, kInt},
    {"Xdelta", tagXdelta, kInt},
    {"Ydelta", tagYdelta, kInt},
    {"Action", tagAction, kInt},
    {"UpdateRequired", tagUpdateRequired, kBool},
    {"Caption", tagCaption, kString},
    {"Text", tagText, kString},
    {"Timeout", tagTimeout, kInt},
    {"Flags", tagFlags, kInt},
    {"Minimum", tagMinimum, kInt},
    {"Maximum", tagMaximum, kInt},
    {"FlagsMask", tagFlagsMask, kInt},
    {"MessageID", tagMessageID, kInt},
    {"UniqueID", tagUniqueID, kString},
    {"Department", tagDepartment, kString},
    {"Encoding", tagEncoding, kString},
    {"AppType", tagAppType, kInt},
    {"Format", tagFormat, kInt},
    {"Description", tagDescription, kString},
    {"RejectCode", tagRejectCode, kInt},
    {"RejectString", tagRejectString, kString},
    {"Count", tagCount, kInt},
    {"Result", tagResult, kInt},
    {"Seed", tagSeed, kInt},
    {"TransportSessionId", tagTransportSessionId, kInt},
    {"Extra", tagExtra, kString},
    {"Room", tagRoom, kString},
    {"PublishRoom", tagPublishRoom, kBool},
    {"Channel", tagChannel, kString},
    {"ChannelSpec", tagChannelSpec, kString},
    {"Sender", tagSender, kString},
    {"Message", tagMessage, kString},
    {"Icon", tagIcon, kInt},
    {"PlaySound", tagPlaySound, kBool},
    {"Reason", tagReason, kInt},
    {"ProductCode", tagProductCode, kInt},
    {"Interval", tagInterval, kInt},
    {"ConnectTime", tagConnectTime, kInt64},
    {"Platform", tagPlatform, kInt},
    {"PlatformOS", tagPlatformOS, kInt},
    {"PlatformVariant", tagPlatformVariant, kInt},
    {"PlatformArch", tagPlatformArch, kInt},
    {"MaxTransportPacket", tagMaxTransportPacket, kInt},
    {"MaxPacketSize", tagMaxPacketSize, kInt},
    {"ProtocolVer", tagProtocolVer, kInt},
    {"ReceiveBuffers", tagReceiveBuffers, kInt},
    {"AwaitAccept", tagAwaitAccept, kBool},
    {"LegacyPassword", tagLegacyPassword, kInt},
    {"SerialNumber", tagSerialNumber, kString},
    {"InactivityTimeout", tagInactivityTimeout, kInt},
    {"CanDoSListFiles", tagCanDoSListFiles, kBool},
    {"CanDoLListFiles", tagCanDoLListFiles, kBool},
    {"FixPrintCapture", tagFixPrintCapture, kBool},
    {"CanDoEcho", tagCanDoEcho, kBool},
    {"CanDoCompression", tagCanDoCompression, kBool},
    {"CanRequestPrnDriver", tagCanRequestPrnDriver, kBool},
    {"CanDoSysInfo", tagCanDoSysInfo, kBool},
    {"CanDoLogin", tagCanDoLogin, kBool},
    {"CanDoAudio", tagCanDoAudio, kBool},
    {"CanDoDesEncrypt", tagCanDoDesEncrypt, kBool},
    {"CanDoChecksum", tagCanDoChecksum, kBool},
    {"CanDoClipData", tagCanDoClipData, kBool},
    {"CanDoChatEx", tagCanDoChatEx, kBool},
    {"Qdr700OrLater", tagQdr700OrLater, kBool},
    {"AesActive", tagAesActive, kBool},
    {"CanDoExtDeltaFileTransfer", tagCanDoExtDeltaFileTransfer, kBool},
    {"DriveStatsinMB", tagDriveStatsinMB, kBool},
    {"CanDoInventory", tagCanDoInventory, kBool},
    {"Qdt700OrLater", tagQdt700OrLater, kBool},
    {"Qdr850OrLater", tagQdr850OrLater, kBool},
    {"Qdt750OrLater", tagQdt750OrLater, kBool},
    {"CanDoSecKey2", tagCanDoSecKey2, kBool},
    {"CanDoMouseWheel", tagCanDoMouseWheel, kBool},
    {"Qdr900OrLater", tagQdr900OrLater, kBool},
    {"QdrCanDoRemoteCmd", tagQdrCanDoRemoteCmd, kBool},
    {"Qdt800OrLater", tagQdt800OrLater, kBool},
    {"Qdr910OrLater", tagQdr910OrLater, kBool},
    {"Qdt802OrLater", tagQdt802OrLater, kBool},
    {"Qdt850OrLater", tagQdt850OrLater, kBool},
    {"Qdt900OrLater", tagQdt900OrLater, kBool},
    {"Qdt950OrLater", tagQdt950OrLater, kBool},
    {"CanDoSmartcardAuth", tagCanDoSmartcardAuth, kBool},
    {"Qdt1050OrLater", tagQdt1050OrLater, kBool},
    {"ThinClient", tagThinClient, kBool},
    {"Qdr1100OrLater", tagQdr1100OrLater, kBool},
    {"PellorClient", tagPellorClient, kBool},
    {"ColorBits", tagColorBits, kInt},
    {"EncryptLevel", tagEncryptLevel, kInt},
    {"PalSize", tagPalSize, kInt},
    {"CodePage", tagCodePage, kInt},
    {"ViewCacheSize", tagViewCacheSize, kInt},
    {"ResetCompressor", tagResetCompressor, kBool},
    {"SpeculativeLogin", tagSpeculativeLogin, kBool},
    {"ChatTopic", tagChatTopic, kString},
    {"ChatMember", tagChatMember, kString},
    {"ChatID", tagChatID, kInt},
    {"SendScreen", tagSendScreen, kBool},
    {"UseCompression", tagUseCompression, kBool},
    {"NoRemoteControl", tagNoRemoteControl, kBool},
    {"NoLocalControl", tagNoLocalControl, kBool},
    {"Keystroke", tagKeystroke, kInt},
    {"Character", tagCharacter, kInt},
    {"KeyPressed", tagKeyPressed, kBool},
    {"MouseButton", tagMouseButton, kInt},
    {"MousePosX", tagMousePosX, kInt},
    {"MousePosY", tagMousePosY, kInt},
    {"MouseDeltaWheel", tagMouseDeltaWheel, kInt},
    {"RemoteScreenCacheSize", tagRemoteScreenCacheSize, kInt},
    {"RemoteScreenColorBits", tagRemoteScreenColorBits, kInt},
    {"RemoteScreenPalSize", tagRemoteScreenPalSize, kInt},
    {"RemoteScreenWidth", tagRemoteScreenWidth, kInt},
    {"RemoteScreenHeight", tagRemoteScreenHeight, kInt},
    {"RemoteScreenBigCache", tagRemoteScreenBigCache, kBool},
    {"RemoteScreenXOffset", tagRemoteScreenXOffset, kInt},
    {"RemoteScreenYOffset", tagRemoteScreenYOffset, kInt},
    {"VideoHint", tagVideoHint, kInt},
    {"Palette", tagPalette, kBlob},
    {"ColorDepth", tagColorDepth, kInt},
    {"MonitorInfo", tagMonitorInfo, kString},
    {"FromDateTime", tagFromDateTime, kString},
    {"ToDateTime", tagToDateTime, kString},
    {"BroadcastFlags", tagBroadcastFlags, kInt},
    {"OperatorName", tagOperatorName, kString},
    {"DateTime", tagDateTime, kString},
    {"ReceiveTime", tagReceiveTime, kString},
    {"AcknowledgeTime", tagAcknowledgeTime, kString},
    {"RecipientCount", tagRecipientCount, kInt},
    {"AcknowledgeCount", tagAcknowledgeCount, kInt},
    {"Timing", tagTiming, kInt},
    {"WeekDays", tagWeekDays, kInt},
    {"WeekParity", tagWeekParity, kBool},
    {"Occurence", tagOccurence, kInt},
    {"Day", tagDay, kInt},
    {"Month", tagMonth, kInt},
    {"Year", tagYear, kInt},
    {"Zone", tagZone, kInt},
    {"CapsLockOn", tagCapsLockOn, kBool},
    {"NumLockOn", tagNumLockOn, kBool},
    {"ScrollLockOn", tagScrollLockOn, kBool},
    {"ComputerName", tagComputerName, kString},
    {"MonitorCount", tagMonitorCount, kInt},
    {"MonitorSelection", tagMonitorSelection, kInt},
    {"AnnouncerAppType", tagAnnouncerAppType, kInt},
    {"TargetAppType", tagTargetAppType, kInt},
    {"ShowState", tagShowState, kBool},
    {"ShowFlags", tagShowFlags, kInt},
    {"ScreenScrape", tagScreenScrape, kBool},
    {"LockKeyboard", tagLockKeyboard, kBool},
    {"LockMouse", tagLockMouse, kBool},
    {"Survey", tagSurvey, kString},
    {"SurveyResult", tagSurveyResult, kString},
    {"SurveyID", tagSurveyID, kInt},
    {"Forename", tagForename, kString},
    {"Surname", tagSurname, kString},
    {"Classname", tagClassname, kString},
    {"StudentID", tagStudentID, kString},
    {"CustomField1", tagCustomField1, kString},
    {"CustomField2", tagCustomField2, kString},
    {"LessonTitle", tagLessonTitle, kString},
    {"LessonRoom", tagLessonRoom, kString},
    {"LessonTeacher", tagLessonTeacher, kString},
    {"LessonObjectives", tagLessonObjectives, kString},
    {"LessonOutcome", tagLessonOutcome, kString},
    {"FlagUserName", tagFlagUserName, kInt},
    {"FlagForename", tagFlagForename, kInt},
    {"FlagSurname", tagFlagSurname, kInt},
    {"FlagClassName", tagFlagClassName, kInt},
    {"FlagStudentID", tagFlagStudentID, kInt},
    {"Errno", tagErrno, kInt},
    {"Checksum", tagChecksum, kInt},
    {"Handle", tagHandle, kInt},
    {"Size", tagSize, kInt},
    {"Offset", tagOffset, kInt},
    {"Path", tagPath, kString},
    {"Attributes", tagAttributes, kInt},
    {"Date", tagDate, kInt},
    {"Time", tagTime, kInt},
    {"Data", tagData, kBlob},
    {"Continuing", tagContinuing, kBool},
    {"ReconnectActive", tagReconnectActive, kBool},
    {"ReconnectAddress", tagReconnectAddress, kString},
    {"ReconnectGuid", tagReconnectGuid, kString},
    {"CharEncoding", tagCharEncoding, kString},
    {"Image", tagImage, kBlob},
    {"ExcludeFromRecent", tagExcludeFromRecent, kBool},
    {"BatteryLevel", tagBatteryLevel, kInt},
    {"HasACPower", tagHasACPower, kBool},
    {"WlanName", tagWlanName, kString},
    {"WlanLevel", tagWlanLevel, kInt},
    {"WlanType", tagWlanType, kString},
    {"InventoryBin", tagInventoryBin, kBlob},
    {"Inventory", tagInventory, kString},
    {"LockScreen", tagLockScreen, kBool},
    {"StudentRegisterFlags", tagStudentRegisterFlags, kInt},
    {"ClientName", tagClientName, kString},
    {"DeviceName", tagDeviceName, kString},
    {"UserName", tagUserName, kString},
    {"WebFilter", tagWebFilter, kString},
    {"WebApprovedFilter", tagWebApprovedFilter, kString},
    {"SOSName", tagSOSName, kString},
    {"SOSMessage", tagSOSMessage, kString},
    {"BrowseRoom", tagBrowseRoom, kString},
    {"BrowsePrefix", tagBrowsePrefix, kString},
    {"PluginID", tagPluginID, kInt},
    {"WebHWND", tagWebHWND, kInt},
    {"WebCmd", tagWebCmd, kInt},
    {"WebURL", tagWebURL, kString},
    {"WebTitle", tagWebTitle, kString},
    {"ControlName", tagControlName, kString},
    {"GetSchools", tagGetSchools, kBool},
    {"GetClasses", tagGetClasses, kBool},
    {"GetStudents", tagGetStudents, kBool},
    {"GetTeachers", tagGetTeachers, kBool},
    {"USER", tagUser, kString},
    {"CLASSID", tagCLASSID, kInt},
    {"SCHOOL", tagSchool, kString},
    {"EMAIL", tagEmail, kString},
};

// Stops the build when the row count and kTagCount part ways, as when a row is added alone. It
// compares counts only: swapped rows, a repeated row in place of another or a wrong type would
// still compile.
static_assert(sizeof(kTagRows) / sizeof(kTagRows[0]) == kTagCount, "one row per tag");

// The current dictionary, owned here: initialize creates it and deinitialize deletes it. Null
// means there is none, and the static lookups test for that first. No lock guards it, so callers
// must keep initialize and deinitialize from overlapping a lookup on another thread.
tagdictPriv* priv = nullptr;

// Goes through tagdict rather than holding an instance, so after deinitialize it returns null
// instead of reaching into a deleted object, and after another initialize it finds the new
// dictionary.
TagInfo* lookupTagInfo(const char* name) { return tagdict::getTagInfo(name); }

// An unknown tag and a missing dictionary look the same to the caller: both give an empty name.
std::string lookupTagName(Tag tag) { return tagdict::tagToName(tag); }

}  // namespace

// The lookups are installed before the maps are filled, and initialize assigns priv only after
// this constructor returns. A lookup made through them during the build would therefore find no
// dictionary. Filling calls defineTag on this object and does not depend on priv.
tagdictPriv::tagdictPriv() {
  // The installed lookups go through priv, so they serve whichever dictionary is current.
  CDataObject::initialize(GetTagInfoFunc(&lookupTagInfo), TagToNameFunc(&lookupTagName));
  // Row order matters where names collide. "ClassID" is stored first as tagClassID with kString;
  // the later "CLASSID" row finds that key and replaces its value with tagCLASSID and kInt.
  // Swapping the two rows would change which tag the name resolves to.
  for (size_t i = 0; i < sizeof(kTagRows) / sizeof(kTagRows[0]); ++i) {
    defineTag(kTagRows[i].name, kTagRows[i].tag, kTagRows[i].type);
  }
}

tagdictPriv::~tagdictPriv() {}

// Records a tag in both directions. name must not be null, since each map needs a std::string made
// from it. Defining a tag again under a different name replaces its entry in m_names but leaves
// the old key in m_tags.
void tagdictPriv::defineTag(const char* name, Tag tag, TaggedValType type) {
  // An existing key keeps its first spelling; only its value is replaced.
  m_tags[name] = TagInfo(tag, type);
  // Keyed by tag, so colliding names do not disturb each other here: tagClassID keeps "ClassID"
  // and tagCLASSID keeps "CLASSID".
  m_names[tag] = name;
}

// Returns a pointer to the entry inside m_tags, not a copy. std::map does not move its entries on
// insertion, so the pointer lasts as long as this object. A later defineTag for the same name
// changes what it points to, and a write through it changes the dictionary itself.
TagInfo* tagdictPriv::getTagInfo(const char* name) {
  if (!name) return nullptr;
  // The map compares with iless, so "objectid" and "OBJECTID" both reach the "ObjectID" entry.
  std::map<std::string, TagInfo, iless_functor>::iterator it = m_tags.find(name);
  return it == m_tags.end() ? nullptr : &it->second;
}

// Returns a copy, which stays usable after the dictionary is gone, unlike a getTagInfo pointer.
// The spelling is that of the tag's own row, but looking the name up again may lead to another
// tag: tagUsername gives "Username", which resolves to tagUserName.
std::string tagdictPriv::tagToName(Tag tag) const {
  std::map<Tag, std::string>::const_iterator it = m_names.find(tag);
  return it == m_names.end() ? std::string() : it->second;
}

// For tagClassID the name is "ClassID", whose entry holds the values of the "CLASSID" row, so the
// answer is kInt although its own row says kString. tagUsername is shadowed too, but both of those
// rows are kString, so its type comes out unchanged.
TaggedValType tagdictPriv::typeOf(Tag tag) {
  // Through the name, so a tag whose name is shadowed by a later row reads that row's type.
  TagInfo* info = getTagInfo(tagToName(tag).c_str());
  // An undefined tag has an empty name, which no row uses as a key, so the lookup fails and the
  // undefined type is returned.
  return info ? info->type : kUndefinedTaggedValType;
}

// Calls are not counted: a second one does nothing, and a single deinitialize ends the dictionary
// however many times this ran. A call after deinitialize builds a fresh dictionary from the same
// table.
void tagdict::initialize() {
  // Built once: pointers handed out by getTagInfo must stay valid.
  if (!priv) priv = new tagdictPriv();
}

// Ends the life of each TagInfo that getTagInfo pointed to. The functions installed in CDataObject
// stay in place and report nothing found from then on. A repeated call does no harm, since
// deleting null has no effect.
void tagdict::deinitialize() {
  delete priv;
  // Lets the lookups see that the dictionary is gone and lets initialize build another.
  priv = nullptr;
}

// Null stands for an unknown name, a null name or no dictionary; the caller cannot tell these
// apart.
TagInfo* tagdict::getTagInfo(const char* name) { return priv ? priv->getTagInfo(name) : nullptr; }

std::string tagdict::tagToName(Tag tag) { return priv ? priv->tagToName(tag) : std::string(); }

// Without a dictionary the answer is the same as for an undefined tag.
TaggedValType tagdict::typeOf(Tag tag) { return priv ? priv->typeOf(tag) : kUndefinedTaggedValType; }

}  // namespace korvath
