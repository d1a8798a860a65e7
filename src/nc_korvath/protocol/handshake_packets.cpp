/*
 * Translates the packets that open and steer a remote control session, in both directions. The
 * readers that take fields check the packet's length first, then copy values from fixed offsets
 * into tags on the target. The builders write an opcode at offset 0 and their fields after it into
 * a PacketBuffer, and give null when that buffer, or a context they need, is not to be had. The
 * state carried from one packet to another is the context's encryptSeed: parseAccept or
 * formatAccepted stores it and formatSimpleLogin scrambles the password with it, so on a given
 * context the accept packet must come before the login.
 */
#include "nc_korvath/protocol/handshake_packets.h"

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/password.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"

namespace korvath {

namespace {

// formatSelect sends this code twice, as a 16-bit number and as decimal text; both are derived
// from here, so they cannot drift apart.
const int kQdtProductCode = 20;  // this console's product code in the select packet

// One tag per bit of a capability word; bits without a tag are skipped.
struct FlagBit {
  // Shift count, 0 being the lowest bit. The accept flags are a 16-bit field, so their table can
  // use 0 to 15; ExFlags allow up to 31.
  unsigned bit;
  Tag tag;
};

// Bits 7 to 9 have no entry, so whatever a peer sends in them goes unreported.
const FlagBit kAcceptFlags[] = {
    {0, tagCanDoSListFiles}, {1, tagCanDoLListFiles},  {2, tagFixPrintCapture}, {3, tagCanDoEcho},
    {4, tagCanDoCompression}, {5, tagCanRequestPrnDriver}, {6, tagCanDoSysInfo}, {10, tagCanDoLogin},
    {11, tagCanDoAudio}, {12, tagCanDoDesEncrypt}, {13, tagCanDoChecksum}, {14, tagCanDoClipData},
    {15, tagCanDoChatEx},
};

// Bit 17 has no tag of its own: tagQdt950OrLater is written true in its place.
const FlagBit kAcceptExFlags[] = {
    {0, tagQdr700OrLater},     {1, tagAesActive},       {2, tagCanDoExtDeltaFileTransfer}, {3, tagDriveStatsinMB},
    {4, tagCanDoInventory},    {5, tagQdt700OrLater},   {6, tagQdr850OrLater},            {7, tagQdt750OrLater},
    {8, tagCanDoSecKey2},      {9, tagCanDoMouseWheel}, {10, tagQdr900OrLater},           {11, tagQdrCanDoRemoteCmd},
    {12, tagQdt800OrLater},    {13, tagQdr910OrLater},  {14, tagQdt802OrLater},           {15, tagQdt850OrLater},
    {16, tagQdt900OrLater},
};

// Kept apart from the lower table so that parseAccept can write tagQdt950OrLater between the two,
// in the place bit 17 would have.
const FlagBit kAcceptExFlagsHigh[] = {
    {18, tagCanDoSmartcardAuth}, {19, tagQdt1050OrLater}, {20, tagThinClient}, {21, tagQdr1100OrLater},
    {22, tagPellorClient},
};

// N is deduced from the array, so a table can grow without a count to maintain. A clear bit is
// written as false, not left out: a word of 0x0012 read through kAcceptFlags gives true for bits 1
// and 4 and false for the other listed tags.
template <size_t N>
void writeFlagBits(ISettable& target, uint32_t word, const FlagBit (&bits)[N]) {
  for (const FlagBit& b : bits) target.setTaggedVal(b.tag, ((word >> b.bit) & 1u) != 0);
}

std::string trimmed(const std::string& s) {
  static const char kBlanks[] = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(kBlanks);
  // A line of nothing but blanks must leave here, since substr throws when its start is npos.
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// The configuration key test: the first max(k, name length) characters of the line equal
// the name without regard to case, k being the position of the line's first "=".
bool lineHasKey(const std::string& line, const std::string& name) {
  // Traced for the name "MacAddress", 10 long: "MacAddress=0A" has k = 10 and matches; "Mac=1" has
  // k raised to 10, more than its 5 characters, and fails; "MacAddress =0A" has k = 11, longer
  // than the name, and fails, so a blank before the "=" spoils the match.
  size_t k = line.find('=');
  if (k == std::string::npos) k = line.size();
  if (k < name.size()) k = name.size();
  if (line.size() < k || name.size() < k) return false;
  return iequals(line.substr(0, k), name, k);
}

std::string valueOf(const std::string& line) {
  // Splitting at the first "=" lets the value hold further ones: "a=b=c" gives "b=c". Blanks
  // around the value are kept.
  size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(eq + 1);
}

// A text as the default encoding would carry it, cut at its first NUL.
std::string wireText(const std::string& utf8) {
  // The builders size their packets as size() + 1 per text, so a NUL inside one would make the
  // reader see its end too early; going through c_str() rules that out.
  std::string converted = convertFromUTF8(utf8);
  return std::string(converted.c_str());
}

// A received text for the page: from the default encoding to UTF-8, or unchanged when it
// does not convert.
std::string pageText(const std::string& wire) { return convertToUTF8(wire.c_str()); }

// Writes a non-empty field with its NUL at offset and sets flag; returns the bytes written.
size_t copy_in_field(ByteWriter& out, size_t offset, const std::string& field, uint32_t flag, uint32_t& exflags) {
  // An empty field takes no byte at all, not even a NUL; its clear flag is what tells the reader
  // that it was left out.
  if (field.empty()) return 0;
  if (!out.text(offset, field)) return 0;
  // The flag is set only once the text has been written, so a text that was refused neither claims
  // a place nor moves the offset.
  exflags |= flag;
  return field.size() + 1;
}

}  // namespace

// ---- readers ----

int parseNameResp(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 1)) return kParsingError;
  target.setTaggedVal(tagClientName, pageText(packet.text(2)));
  return kNoError;
}

// Takes the numeric code alone; the descriptor texts that formatSelect places from offset 12 are
// not looked at.
int parseSelect(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 2)) return kParsingError;
  target.setTaggedVal(tagProductCode, static_cast<int>(packet.u16(2)));
  return kNoError;
}

int parseAccept(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  // Everything up to the seed is required; ExFlags, colour depth and encryption are optional.
  if (!packet.has(0, 28)) return kParsingError;
  // Looked up before the first tag is written, so that a packet for an unknown context leaves the
  // target untouched.
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;

  target.setTaggedVal(tagProtocolVer, static_cast<int>(packet.u16(2)));
  target.setTaggedVal(tagReceiveBuffers, static_cast<int>(packet.s16(14)));
  target.setTaggedVal(tagAwaitAccept, packet.s16(16) != 0);
  target.setTaggedVal(tagLegacyPassword, static_cast<int>(packet.u32(18)));
  target.setTaggedVal(tagSerialNumber, pageText(packet.text(4)));
  // Minutes to milliseconds; the largest 16-bit value wraps as a 32-bit number would.
  target.setTaggedVal(tagInactivityTimeout, static_cast<int>(static_cast<uint32_t>(packet.u16(22)) * 60000u));
  writeFlagBits(target, packet.u16(24), kAcceptFlags);
  // Kept for formatSimpleLogin: both ends must scramble and unscramble with the same number.
  ctx->encryptSeed = packet.u16(26);

  if (packet.length() >= 32) {
    uint32_t exflags = packet.u32(28);
    writeFlagBits(target, exflags, kAcceptExFlags);
    target.setTaggedVal(tagQdt950OrLater, true);
    writeFlagBits(target, exflags, kAcceptExFlagsHigh);
  }
  // Depth at 34 and level at 36 are taken together or not at all: a 36-byte packet holds the
  // depth, yet sets neither tag. The platform id that formatAccepted writes at 32 is not read.
  if (packet.length() >= 37) {
    target.setTaggedVal(tagColorBits, static_cast<int>(packet.u16(34)));
    int level = packet.u8(36);
    // Levels 3 and 4 are reported as 2; other values pass unchanged.
    target.setTaggedVal(tagEncryptLevel, (level == 3 || level == 4) ? 2 : level);
  }
  return kNoError;
}

int parseReject(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 2)) return kParsingError;
  std::string text = packet.text(4);
  // Drops a leading "NC-" in either case, so "nc-Busy" becomes "Busy". The size test comes first
  // so that a shorter text is not compared over three characters.
  if (text.size() >= 3 && iequals(text, "NC-", 3)) text.erase(0, 3);
  unsigned reason = packet.u16(2);
  // A reason above 23 writes no tagRejectCode, while the text is still delivered and the packet
  // still counts as read.
  if (reason <= 23) target.setTaggedVal(tagRejectCode, static_cast<int>(reason));
  target.setTaggedVal(tagRejectString, pageText(text));
  return kNoError;
}

int parseSetMode(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 6)) return kParsingError;
  unsigned mode = packet.u16(2);
  unsigned flags = packet.u16(4);
  target.setTaggedVal(tagMode, static_cast<int>(mode));
  target.setTaggedVal(tagShowFlags, static_cast<int>(flags));
  // The lock flags count only while this mode bit is set. Mode 0x0004 with flags 0x0100 locks the
  // keyboard and not the mouse; mode 0 with the same flags locks neither.
  bool localLocked = (mode & 0x0004) != 0;
  target.setTaggedVal(tagLockKeyboard, localLocked && (flags & 0x0100) != 0);
  target.setTaggedVal(tagLockMouse, localLocked && (flags & 0x0200) != 0);
  target.setTaggedVal(tagScreenScrape, (flags & 0x0400) != 0);
  return kNoError;
}

int parseWSlave(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 14)) return kParsingError;
  target.setTaggedVal(tagRemoteScreenCacheSize, static_cast<int>(packet.u16(2)));
  target.setTaggedVal(tagRemoteScreenColorBits, static_cast<int>(packet.u16(4)));
  target.setTaggedVal(tagRemoteScreenPalSize, static_cast<int>(packet.u16(6)));
  target.setTaggedVal(tagRemoteScreenWidth, static_cast<int>(packet.u16(8)));
  target.setTaggedVal(tagRemoteScreenHeight, static_cast<int>(packet.u16(10)));
  target.setTaggedVal(tagRemoteScreenBigCache, (packet.u16(12) & 1u) != 0);
  // The offsets of the longer form, each only when the packet holds it.
  if (packet.length() <= 18) {
    // By length: 14 or 15 bytes set no offset, 16 or 17 set X alone, and 18 set both.
    if (packet.has(14, 2)) target.setTaggedVal(tagRemoteScreenXOffset, static_cast<int>(packet.u16(14)));
    if (packet.has(16, 2)) target.setTaggedVal(tagRemoteScreenYOffset, static_cast<int>(packet.u16(16)));
  }
  return kNoError;
}

// Takes the packet limit from offset 12, where formatFlush puts its own. It is only reported as a
// tag; the context's maxPacketSize is not changed here.
int parseFlush(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(12, 2)) return kParsingError;
  target.setTaggedVal(tagMaxPacketSize, static_cast<int>(packet.u16(12)));
  return kNoError;
}

int parseToggleKeyStates(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 5)) return kParsingError;
  // The bytes are not in the order of these calls: Num Lock is at 2, Caps Lock at 3 and Scroll
  // Lock at 4.
  target.setTaggedVal(tagCapsLockOn, packet.u8(3) != 0);
  target.setTaggedVal(tagNumLockOn, packet.u8(2) != 0);
  target.setTaggedVal(tagScrollLockOn, packet.u8(4) != 0);
  return kNoError;
}

// Same layout as formatSysInfo: platform id at 2, version text from 4, of which at least one byte
// must be present.
int parseSysInfo(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 5)) return kParsingError;
  target.setTaggedVal(tagPlatform, static_cast<int>(packet.u16(2)));
  target.setTaggedVal(tagProductVer, pageText(packet.text(4)));
  return kNoError;
}

int parseConfig(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(0, 4)) return kParsingError;
  // Carries over from line to line: the lines "Client", "MacAddress=0A", "Other",
  // "CurrentUserName=x" yield the address but no user name.
  std::string section;
  for (size_t pos = 4; pos < packet.length();) {
    std::string line = packet.text(pos);
    // An empty text ends the list, even when more bytes follow it.
    if (line.empty()) break;
    // Has to move on before the continue below, or a line outside the wanted section would be read
    // again without end.
    pos = packet.textEnd(pos);
    std::string t = trimmed(line);
    // Any line that is not blank and has no "=" opens a section. Hence a bare "MacAddress" becomes
    // a section name and never reaches valueOf as a key without a value.
    if (!t.empty() && t.find('=') == std::string::npos) section = t;
    if (!iequals(section, "Client")) continue;
    if (lineHasKey(line, "MacAddress")) {
      target.setTaggedVal(tagMacAddress, pageText(valueOf(line)));
    } else if (lineHasKey(line, "CurrentUserName")) {
      target.setTaggedVal(tagUserName, pageText(valueOf(line)));
    }
  }
  return kNoError;
}

int parseVideoHint(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(2, 1)) return kParsingError;
  target.setTaggedVal(tagVideoHint, static_cast<int>(packet.u8(2)));
  return kNoError;
}

int parseWinData(const CNcProtocol&, int, const ByteReader&, ISettable&, ProtocolCmd*) { return kNoError; }

int parseLogin(const CNcProtocol&, int, const ByteReader&, ISettable&, ProtocolCmd*) { return kNoError; }

// ---- builders ----

void* formatAccepted(const CNcProtocol& codec, int context, const IGettable&, size_t* buflen) {
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return nullptr;
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The low 16 bits of the clock's seconds, so that the number stored here and the one sent in the
  // 16-bit field at 26 are equal.
  ctx->encryptSeed = static_cast<int>(static_cast<uint64_t>(now.tv_sec) & 0xFFFFu);

  // 37 bytes is the length from which parseAccept reads its optional fields too.
  PacketBuffer packet(37);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x0004);
  out.u16(2, CNcProtocol::kVersion);
  out.u16(14, 3);        // n_bufs
  // Through kAcceptFlags this reads as echo, compression, system information, login, DES, checksum
  // and extended chat (bits 3, 4, 6, 10, 12, 13, 15); bit 8 has no tag.
  out.u16(24, 0xB558);   // flags
  out.u16(26, static_cast<uint32_t>(ctx->encryptSeed));
  // Through the ExFlags tables every listed tag comes out true except bits 3, 4, 9, 11, 18, 20 and
  // 22, among them inventory, mouse wheel, remote commands and smartcard login.
  out.u32(28, 0x2BF5E7);  // ExFlags
  out.u16(32, static_cast<uint32_t>(codec.myPlatformId()));
  out.u16(34, 16);  // colour bits
  return packet.release(37, buflen);
}

void* formatAcceptedSelect(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  PacketBuffer packet(4);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0005);
  return packet.release(4, buflen);
}

void* formatReject(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  PacketBuffer packet(23);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0006);
  // Only the product-incompatible code is passed on; every other code travels as 0.
  packet.writer().u16(2, values.getTaggedVal(tagRejectCode, 0) == 12 ? 12 : 0);
  return packet.release(23, buflen);
}

void* formatSelect(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  // Six descriptor texts from offset 12: five empty ones, then the product number.
  const std::string product = std::to_string(kQdtProductCode);
  // With product "20" this is 12 + 5 + 2 + 1 = 20 bytes: one NUL for each empty text at 12 to 16,
  // the digits at 17 and 18, and their NUL at 19.
  const size_t length = 12 + 5 + product.size() + 1;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x0003);
  out.u16(2, kQdtProductCode);
  out.text(12 + 5, product);
  return packet.release(length, buflen);
}

void* formatFlush(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  bool reset = values.getTaggedVal(tagResetCompressor, false);
  PacketBuffer packet(14);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x0032);
  // The lowest bit is forced on, so the default 1024 travels as 1025.
  out.u16(2, static_cast<uint32_t>(values.getTaggedVal(tagViewCacheSize, 1024) | 1));
  out.u16(4, static_cast<uint32_t>(values.getTaggedVal(tagColorBits, 0)));
  out.u16(6, static_cast<uint32_t>(values.getTaggedVal(tagPalSize, 0)));
  // The two words differ in bit 0x0020 alone, which is the request to reset the compressor.
  out.u16(8, reset ? 0x05BF : 0x059F);
  out.u16(10, static_cast<uint32_t>(values.getTaggedVal(tagCodePage, 0)));
  // With no limit given, -1 fills the 16-bit field with ones, which parseFlush reads as 65535.
  out.u16(12, static_cast<uint32_t>(values.getTaggedVal(tagMaxTransportPacket, -1)));
  return packet.release(14, buflen);
}

void* formatLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  // The encryption level and DES capability do not change the login this console sends.
  return formatSimpleLogin(codec, context, values, buflen);
}

void* formatSimpleLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return nullptr;
  bool speculative = values.getTaggedVal(tagSpeculativeLogin, false);

  // The console logs in with an empty user name and password.
  std::string user = wireText(std::string());
  std::string password = wireText(std::string());
  charupper(user);

  const int kMaxPassword = 256;
  char scrambled[2 * kMaxPassword];
  // Uses the seed of the last accept packet on this context. The buffer is twice the limit passed
  // here, so the two must be changed together.
  encryptPassword(ctx->encryptSeed, password.c_str(), scrambled, kMaxPassword);
  const std::string letters(scrambled);

  // The name field is 32 bytes; a longer name pushes the password back.
  size_t n = user.size() + 1;
  // n counts the NUL. A 5-character name gives 6, raised to 32, and the password starts at 36. A
  // name of 32 gives 33, brought back to 32: it fills the field with no NUL. A name of 33 gives
  // 34, and the password moves to 38.
  if (n <= 33) n = 32;
  const size_t length = 4 + n + letters.size() + 1;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x0051);
  out.u16(2, speculative ? 0x0081 : 0x0080);
  out.bytes(4, user.data(), user.size());
  out.text(4 + n, letters);
  return packet.release(length, buflen);
}

void* formatSysInfo(const CNcProtocol& codec, int, const IGettable&, size_t* buflen) {
  // The version field holds "%s %s" of two empty texts.
  const std::string clientver = std::string() + " " + std::string();
  PacketBuffer packet(21);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x004E);
  out.u16(2, static_cast<uint32_t>(codec.myPlatformId()));
  // The cap keeps the text within bytes 4 to 18 of the 21, whatever the version's length.
  out.bytes(4, clientver.data(), clientver.size() < 15 ? clientver.size() : 15);
  return packet.release(21, buflen);
}

void* formatConfig(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  PacketBuffer packet(6);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0052);
  return packet.release(6, buflen);
}

void* formatSetMode(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  uint32_t mode = 0;
  // The tag is a refusal and the bit a permission, hence the inversion: with no tags given the
  // mode is 0x0002.
  if (!values.getTaggedVal(tagNoRemoteControl, false)) mode |= 0x0002;
  if (values.getTaggedVal(tagNoLocalControl, false)) mode |= 0x0004;
  if (values.getTaggedVal(tagSendScreen, false)) mode |= 0x0001;
  if (values.getTaggedVal(tagUseCompression, false)) mode |= 0x0020;
  // Includes 0x0004, the bit of tagNoLocalControl, so locking the screen also takes local control
  // away. With tagSendScreen and remote control allowed the mode is 0x0807.
  if (values.getTaggedVal(tagLockScreen, false)) mode |= 0x0804;
  PacketBuffer packet(6);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0007);
  packet.writer().u16(2, mode);
  return packet.release(6, buflen);
}

void* formatTickle(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  PacketBuffer packet(2);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x807F);
  return packet.release(2, buflen);
}

void* formatAnnounce(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  struct Field {
    Tag tag;
    uint32_t flag;
  };
  // The order here is the order on the wire, not that of the flag values. The texts carry no
  // offsets, so a reader finds them by walking the flags in this same sequence.
  static const Field kFields[] = {
      {tagName, 0x01}, {tagUsername, 0x20}, {tagChannel, 0x04}, {tagChannelSpec, 0x10}, {tagHostname, 0x80},
  };
  std::string texts[5];
  // The 28 bytes before the texts plus one after them. A name "Bob" and a host "PC1" add 4 each:
  // 37 bytes, with texts at 28 and 32 and flags 0x81.
  size_t length = 29;
  for (size_t i = 0; i < 5; ++i) {
    texts[i] = wireText(values.getTaggedVal(kFields[i].tag, ""));
    if (!texts[i].empty()) length += texts[i].size() + 1;
  }
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x00B9);
  out.u32(2, static_cast<uint32_t>(values.getTaggedVal(tagAnnouncerAppType, 0)));
  out.u32(6, static_cast<uint32_t>(values.getTaggedVal(tagTargetAppType, 0)));
  uint32_t flags = 0;
  size_t offset = 28;
  for (size_t i = 0; i < 5; ++i) offset += copy_in_field(out, offset, texts[i], kFields[i].flag, flags);
  // Written last because the flags are known only after the copying.
  out.u32(10, flags);
  return packet.release(length, buflen);
}

}  // namespace korvath
