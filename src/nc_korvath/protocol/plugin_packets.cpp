/*
 * Turns received plug-in, reconnect, monitor, student-interface, battery, wireless and settings
 * packets into tagged values, and builds the requests, replies, plug-in packets and approved web
 * lists that go out. Fixed-offset packets are read through ByteReader; the monitor,
 * student-interface and wireless ones go through an NCData view, created after a check that the
 * length fits an int. A reader that fails may already have stored some values, which is allowed
 * because parse hands them on only after kNoError. Builders fill a zeroed PacketBuffer and give
 * its block away through release(), so bytes they do not write go out as zero.
 */
#include "nc_korvath/protocol/plugin_packets.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/ctl32/BitmapInfo.h"
#include "nc_korvath/ctl32/NCData.h"
#include "nc_korvath/protocol/platform.h"
#include "nc_korvath/protocol/plugin_data.h"
#include "plugin/encoders/utf8.h"

namespace korvath {

namespace {

// ---- plug-in packet (0x96) ----

const size_t kPluginHeaderSize = 28;  // command word, id, flags, cmd, plugincmd, size, offset, pktsize
const uint32_t kWebPluginId = 2;
const uint32_t kPluginFlags = 3;
const uint32_t kPluginWebCommand = 13;
const uint32_t kPluginSendURL = 1;
const uint32_t kPluginSetWebFilter = 5;

// ---- approved web list (0x9C) ----

const size_t kApprovedHeaderSize = 18;
const size_t kApprovedPieceData = 2029;  // a whole piece, header and trailing zero, is 2048 bytes
const uint32_t kApprovedMoreFlags = 1;
const uint32_t kApprovedLastFlags = 3;
const size_t kApprovedListMax = 0x7FFFFFFF;

// ---- settings (0xD2) ----

const size_t kSettingsHeaderSize = 20;
const size_t kSettingsReplySize = 21;
const uint8_t kSettingsFromAgent = 0;
const uint8_t kSettingsAccepted = 1;
const uint8_t kSettingsRejected = 2;

// ---- reconnect (0x9D) ----

const size_t kReconnectAddressOffset = 3;
const size_t kReconnectAddressSize = 32;
const size_t kReconnectIdOffset = 35;

// A text as the plug-in fields carry it: unconverted, up to its first NUL, and UTF-8 even
// when the page's was not.
std::string plainText(const std::string& s) { return WellFormedUtf8(std::string(s.c_str())); }

// Wraps one text in a web plug-in packet, as a single 's' field whose size counts the NUL. For
// "abc" the field is 4 bytes, the block 6 + 5 + 4 = 15 and the packet 28 + 15 + 1 = 44; the last
// byte stays zero from the buffer. The parameters only point at field, which therefore has to live
// until the block is packed.
void* pluginPacket(const std::string& text, uint32_t plugincmd, size_t* buflen) {
  std::string field = plainText(text);
  TransferParams params = TransferParams();
  params.setField(0, field.size() + 1, reinterpret_cast<uintptr_t>(field.c_str()));
  uint32_t blockLength = 0;
  void* block = PackPluginData("s", 0, &params, &blockLength);
  if (!block) return nullptr;

  PacketBuffer packet(kPluginHeaderSize + blockLength + 1);
  // The packed block has no owner object, so this exit must free it as the normal path does.
  if (!packet.valid()) {
    std::free(block);
    return nullptr;
  }
  ByteWriter& out = packet.writer();
  out.u16(0, 0x0096);
  out.u32(2, kWebPluginId);
  out.u32(6, kPluginFlags);
  out.u32(10, kPluginWebCommand);
  out.u32(14, plugincmd);
  out.u32(18, blockLength);
  out.u32(22, 0);
  // A block of 70000 bytes gives 4464 here; its full length is at offset 18.
  out.u16(26, blockLength);  // pktsize: the low 16 bits
  out.bytes(kPluginHeaderSize, block, blockLength);
  std::free(block);
  return packet.release(kPluginHeaderSize + blockLength + 1, buflen);
}

// The text of a byte field: its bytes up to the first NUL.
std::string fieldText(uintptr_t size, uintptr_t value) {
  const char* bytes = reinterpret_cast<const char*>(value);
  if (!bytes) return std::string();
  return std::string(bytes, strnlen(bytes, size));
}

// AppType from its flag on the wire (the builders use toQdrAppType for the other way). No flag
// stands for AppJoinClass; unknown flags are AppSlave.
AppType appTypeOfFlag(uint32_t flag) {
  switch (flag) {
    case 0x008: return AppControl;
    case 0x200: return AppTutor;
    case 0x100: return AppNotify;
    case 0x800: return AppTechConsole;
    case 0x400: return AppStudent;
    case 0x080: return AppNotifyConsole;
    default: return AppSlave;
  }
}

// Only the first 8 of the 21 bytes are set here; the rest stay zero from the buffer.
void* settingsReply(uint8_t what, uint8_t reason, int appType, size_t* buflen) {
  PacketBuffer packet(kSettingsReplySize);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x00D2);
  out.u8(2, what);
  out.u8(3, reason);
  out.u32(4, static_cast<uint32_t>(toQdrAppType(appType)));
  return packet.release(kSettingsReplySize, buflen);
}

// Copies the constant bytes into a heap block because the caller of a builder takes ownership of
// what it returns.
void* fixedRequest(const uint8_t* bytes, size_t n, size_t* buflen) {
  PacketBuffer packet(n);
  if (!packet.valid()) return nullptr;
  packet.writer().bytes(0, bytes, n);
  return packet.release(n, buflen);
}

// The payload-encoded packets are read through a serialiser view of the whole packet.
bool fitsStream(const ByteReader& packet) { return packet.length() <= static_cast<size_t>(INT_MAX); }

NCData streamOf(const ByteReader& packet) {
  return NCData(static_cast<const void*>(packet.data()), static_cast<int>(packet.length()));
}

std::string utf8(const char* text) { return convertToUTF8(text ? text : ""); }

// Picks the settings whose value is left out of the parsed list; the key itself stays. The match
// needs the section too, so the same key elsewhere keeps its value.
bool settingsValueHidden(const std::string& section, const std::string& key) {
  return (iequals(section, "General") && iequals(key, "ProtectSettingsPassword")) ||
         (iequals(section, "Connectivity") && iequals(key, "GatewayKey"));
}

// One option of a student-interface report: reads its data and reports whether the option is
// known. Lesson texts go to target.
enum OptionResult { kOptionRead, kOptionUnknown, kOptionShort };

// Options carry no length, so the data of each one must be consumed exactly, even when the value
// is dropped, or the next option would be read from the wrong place. For the same reason an
// unknown option cannot be skipped. The option numbers here are single bits, which lets
// parseStudentUI clear them from its mask.
OptionResult readStudentUIOption(uint32_t option, NCData& in, ISettable& target) {
  const char* text = nullptr;
  int number = 0;
  switch (option) {
    case 0x1: {
      CBitmapInfo bitmap;
      in >> bitmap;
      break;
    }
    case 0x2:
    case 0x20000:
      in >> text;
      break;
    case 0x4: {
      const char* title = nullptr;
      const char* room = nullptr;
      const char* teacher = nullptr;
      in >> title >> room >> teacher;
      // Checked before the pointers are used, so the three texts are stored together or not at
      // all.
      if (in.Failed()) return kOptionShort;
      target.setTaggedVal(tagLessonTitle, utf8(title));
      target.setTaggedVal(tagLessonRoom, utf8(room));
      target.setTaggedVal(tagLessonTeacher, utf8(teacher));
      break;
    }
    case 0x8: case 0x10: case 0x20: case 0x1000: case 0x2000: case 0x10000: case 0x40000: case 0x100000:
    case 0x200000:
      in >> number;
      break;
    case 0x40:
    case 0x80:
      in >> number >> text;
      break;
    case 0x100: case 0x200: case 0x800: case 0x8000:
      break;
    case 0x400:
      in >> number;
      // The text is present only when bit 0x10 is set: 0x12 has one, 0x0F does not.
      if (!in.Failed() && (number & 0x10)) in >> text;
      break;
    case 0x4000: {
      in >> text;
      if (in.Failed()) return kOptionShort;
      // Split after conversion: a '|' byte can be the second half of a double-byte character.
      std::string lesson = utf8(text);
      // Only the first bar splits: a|b|c gives a and b|c. Without one, find() returns npos and
      // substr() takes the whole text as objectives.
      size_t bar = lesson.find('|');
      target.setTaggedVal(tagLessonObjectives, lesson.substr(0, bar));
      target.setTaggedVal(tagLessonOutcome, bar == std::string::npos ? std::string() : lesson.substr(bar + 1));
      break;
    }
    case 0x400000:
      in >> number;
      // A text follows only a positive number; reading one after 0 would eat into the next option.
      if (!in.Failed() && number > 0) in >> text;
      break;
    default:
      return kOptionUnknown;
  }
  return in.Failed() ? kOptionShort : kOptionRead;
}

}  // namespace

// ---- readers ----

int parsePlugin(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 4)) return kParsingError;
  uint32_t id = packet.u32(2);
  if (id != kWebPluginId) {
    target.setTaggedVal(tagPluginID, static_cast<int>(id));
    return kNoError;
  }
  if (!packet.has(0, kPluginHeaderSize)) return kParsingError;
  target.setTaggedVal(tagPluginID, static_cast<int>(id));

  // The parameter block runs from the header to the packet's end.
  size_t blockLength = packet.length() - kPluginHeaderSize;
  // UnpackPluginData returns nullptr for an empty format as it does for a broken block, so the
  // empty case has to be settled before the call.
  if (blockLength == 0 || packet.u8(kPluginHeaderSize) == 0) return kNoError;  // no format: no web fields
  if (blockLength > static_cast<size_t>(INT32_MAX)) return kParsingError;
  char* format = nullptr;
  uintptr_t* fields =
      UnpackPluginData(packet.data() + kPluginHeaderSize, static_cast<int32_t>(blockLength), &format);
  if (!fields) return kParsingError;  // a field runs past the packet's end

  std::string letters(format);
  // In both formats field 0 goes to tagWebHWND, field 1 is the address and field 2 the title, so
  // words 1, 2 to 3 and 4 to 5 are used and the trailing numbers ignored. Any other format still
  // succeeds with just the plug-in id.
  if (letters == "dssdd" || letters == "dssd") {
    target.setTaggedVal(tagWebCmd, static_cast<int>(packet.u32(10)));
    target.setTaggedVal(tagWebHWND, static_cast<int>(static_cast<uint32_t>(fields[1])));
    target.setTaggedVal(tagWebURL, fieldText(fields[2], fields[3]));
    target.setTaggedVal(tagWebTitle, fieldText(fields[4], fields[5]));
  }
  // fieldText() made copies, so the unpacked fields can go now.
  ReleasePluginData(fields, format);
  return kNoError;
}

int parseReconnectChange(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 1)) return kParsingError;
  bool active = packet.u8(2) != 0;
  // An inactive notice needs just 3 bytes and clears address and identifier; an active one needs
  // at least 36.
  if (!active) {
    target.setTaggedVal(tagReconnectActive, false);
    target.setTaggedVal(tagReconnectAddress, std::string());
    target.setTaggedVal(tagReconnectGuid, std::string());
    return kNoError;
  }
  // The address field is fixed; the identifier is a text after it (at least its NUL).
  if (!packet.has(kReconnectIdOffset, 1)) return kParsingError;
  target.setTaggedVal(tagReconnectActive, true);
  target.setTaggedVal(tagReconnectAddress, packet.text(kReconnectAddressOffset, kReconnectAddressSize));
  target.setTaggedVal(tagReconnectGuid, packet.text(kReconnectIdOffset));
  return kNoError;
}

int parseMonitorInfo(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!fitsStream(packet)) return kParsingError;
  NCData in = streamOf(packet);
  unsigned int cmd = 0;  // the command word and the two bytes after it; not used
  int count = 0;
  in >> cmd >> count;
  if (in.Failed()) return kParsingError;
  // Builds newline-separated text: the count, then six lines per monitor. One monitor numbered 1
  // at 0, 0, 1920, 1080 and named A gives 1, 1, 0, 0, 1920, 1080, A, each on its own line. A count
  // of 0 or less leaves just the count line.
  std::string info = std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) {
    int number = 0;
    RECT rect = RECT();
    const char* name = nullptr;
    in >> number >> rect >> name;
    if (in.Failed()) return kParsingError;
    info += std::to_string(number) + "\n" + std::to_string(rect.left) + "\n" + std::to_string(rect.top) + "\n" +
            std::to_string(rect.right) + "\n" + std::to_string(rect.bottom) + "\n" + name + "\n";
  }
  target.setTaggedVal(tagMonitorInfo, info);
  return kNoError;
}

int parseStudentUI(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!fitsStream(packet)) return kParsingError;
  NCData in = streamOf(packet);
  unsigned short command = 0;
  unsigned int uiCommand = 0;
  in >> command >> uiCommand;
  if (in.Failed()) return kParsingError;
  // Other commands are accepted without reading further, so they yield no values.
  if (uiCommand != 2) return kNoError;
  unsigned int version = 0;
  unsigned int mask = 0;
  in >> version >> mask;
  if (in.Failed()) return kParsingError;
  // The mask tells which options are still to come, and each one read clears its bit: 0x5 with
  // options 0x4 and 0x1 goes to 0x1, then 0. An unknown option ends the loop but not the parse, so
  // the values read before it are kept.
  while (mask != 0) {
    unsigned int option = 0;
    in >> option;
    if (in.Failed()) return kParsingError;
    OptionResult result = readStudentUIOption(option, in, target);
    if (result == kOptionShort) return kParsingError;
    if (result == kOptionUnknown) break;
    mask &= ~option;
  }
  return kNoError;
}

int parseBatteryInfo(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 5)) return kParsingError;
  bool hasBattery = packet.u8(2) != 0;
  bool hasACPower = packet.u8(3) != 0;
  // -1 marks a missing battery, since 0 is a possible level.
  target.setTaggedVal(tagBatteryLevel, hasBattery ? static_cast<int>(packet.u8(4)) : -1);
  target.setTaggedVal(tagHasACPower, hasACPower);
  return kNoError;
}

int parseWlanInfo(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!fitsStream(packet)) return kParsingError;
  NCData in = streamOf(packet);
  unsigned short command = 0;
  unsigned short count = 0;
  in >> command >> count;
  if (in.Failed()) return kParsingError;
  bool found = false;
  std::string name;
  std::string type;
  int level = 0;
  for (unsigned i = 0; i < count; ++i) {
    const char* sid = nullptr;
    const char* kind = nullptr;
    unsigned char strength = 0;
    unsigned char connected = 0;
    unsigned char secure = 0;  // not used, but the next network starts after it
    in >> sid >> strength >> connected >> kind >> secure;
    if (in.Failed()) return kParsingError;
    // Tested only after the whole entry is read, so the stream stands at the next network.
    if (!connected) continue;
    // With several connected networks the last one's values stand.
    found = true;
    name = utf8(sid);
    type = utf8(kind);
    level = strength;
  }
  // With no connected network the parse succeeds and stores nothing.
  if (found) {
    target.setTaggedVal(tagWlanName, name);
    target.setTaggedVal(tagWlanLevel, level);
    target.setTaggedVal(tagWlanType, type);
  }
  return kNoError;
}

int parseSettings(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  if (!packet.has(2, 1)) return kParsingError;
  if (packet.u8(2) != kSettingsFromAgent) return kNoError;  // an acceptance or rejection: nothing to read
  if (!packet.has(0, kSettingsHeaderSize)) return kParsingError;

  std::string lines;
  std::string section;
  // Lines until an empty one; a list without it ends at the packet's end.
  for (size_t pos = kSettingsHeaderSize; pos < packet.length();) {
    std::string line = packet.text(pos);
    if (line.empty()) break;
    pos = packet.textEnd(pos);
    size_t eq = line.find('=');
    std::string out;
    // A line without '=' names a section, which stays current for the keys after it and helps
    // decide whether their values are hidden.
    if (eq == std::string::npos) {
      section = utf8(line.c_str());
      out = section;
    } else {
      // Split at the first '=': a=b=c has key a and value b=c.
      std::string key = utf8(line.substr(0, eq).c_str());
      out = key + "=";
      if (!settingsValueHidden(section, key)) out += utf8(line.substr(eq + 1).c_str());
    }
    // The extra byte is the NUL that separates entries: General and x=1 add 8 + 4 = 12 bytes.
    lines.append(out.c_str(), out.size() + 1);
  }

  boost::shared_ptr<Blob> blob = Blob::create(lines.data(), lines.size());
  if (!blob) return kParsingError;
  target.setTaggedVal(tagAppType, static_cast<int>(appTypeOfFlag(packet.u32(4))));
  target.setTaggedVal(tagPassword, itoa(static_cast<int>(packet.u32(8)), 10));
  target.setTaggedVal(tagBlob, blob);
  if (cmd) *cmd = kSettingsUpdateCmd;
  return kNoError;
}

// ---- builders ----

void* formatMonitorInfo(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  static const uint8_t kRequest[] = {0xAC, 0x00, 0x00};
  return fixedRequest(kRequest, sizeof(kRequest), buflen);
}

void* formatRequestBattery(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  static const uint8_t kRequest[] = {0xB7, 0x00};
  return fixedRequest(kRequest, sizeof(kRequest), buflen);
}

void* formatRequestWlan(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  static const uint8_t kRequest[] = {0xB8, 0x00};
  return fixedRequest(kRequest, sizeof(kRequest), buflen);
}

void* formatSettingsAccepted(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  return settingsReply(kSettingsAccepted, 0, values.getTaggedVal(tagAppType, 0), buflen);
}

void* formatSettingsRejected(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  // Only the low byte fits the packet: 258 is sent as 2.
  uint8_t reason = static_cast<uint8_t>(values.getTaggedVal(tagReason, 0));
  return settingsReply(kSettingsRejected, reason, values.getTaggedVal(tagAppType, 0), buflen);
}

void* formatSetWebFilter(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  // An empty text still makes a packet: its field is just the NUL, the block 12 bytes and the
  // packet 41.
  return pluginPacket(values.getTaggedVal(tagWebFilter, ""), kPluginSetWebFilter, buflen);
}

void* formatSendURL(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  return pluginPacket(values.getTaggedVal(tagText, ""), kPluginSendURL, buflen);
}

void* formatSetApprovedWebListCmd(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  std::string list = plainText(values.getTaggedVal(tagWebApprovedFilter, ""));
  if (list.size() > kApprovedListMax) return nullptr;  // its length must fit the 32-bit size field
  const size_t total = list.size() + 1;  // the list and its NUL
  // Rounds up, so 2029 bytes take one piece and 2030 take two. A total of 5000 takes 3: 2029, 2029
  // and 942 bytes at positions 0, 2029 and 4058, with a length of 5000 + 3 * 19 = 5057. An empty
  // list still has its NUL and sends one piece.
  const size_t pieces = (total + kApprovedPieceData - 1) / kApprovedPieceData;
  const size_t length = total + pieces * (kApprovedHeaderSize + 1);

  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  const char* bytes = list.c_str();
  size_t at = 0;
  for (size_t position = 0; position < total;) {
    size_t n = total - position;
    uint32_t flags = kApprovedLastFlags;
    // Strictly greater, so a remainder that fills a piece exactly is still marked as the last.
    if (n > kApprovedPieceData) {
      n = kApprovedPieceData;
      flags = kApprovedMoreFlags;
    }
    out.u16(at, 0x009C);
    out.u32(at + 2, flags);
    out.u32(at + 6, static_cast<uint32_t>(total));
    out.u32(at + 10, static_cast<uint32_t>(n));
    out.u32(at + 14, static_cast<uint32_t>(position));
    out.bytes(at + kApprovedHeaderSize, bytes + position, n);
    at += kApprovedHeaderSize + n + 1;  // the piece's zero byte is already there
    position += n;
  }
  return packet.release(at, buflen);
}

}  // namespace korvath
