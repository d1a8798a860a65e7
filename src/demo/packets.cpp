/*
 * Builds the packets a student sends as byte strings and takes apart those a console sends.
 * Builders start from Command, which lays down the two-byte command word, then put fields at fixed
 * offsets or append them; where a length or a set of flags depends on what follows, that part is
 * gathered first. Readers test the opcode before anything else and return false on a mismatch or a
 * packet too short. Offsets in both halves count from the command word, so a field moved in a
 * builder must move in the reader of the same layout too.
 */
#include "demo/packets.h"

#include <algorithm>
#include <cstdlib>

namespace demo {
namespace {

// The opcodes all fit in one byte, so the high byte of the command word is zero here.
Bytes Command(unsigned opcode) {
  Bytes packet;
  PutU16(packet, 0, opcode);
  return packet;
}

// Going through c_str() ends the text at its first NUL, so none can end a field early inside a
// packet; the limit then counts bytes, not characters.
std::string Cut(const std::string& text, size_t most) {
  std::string whole(text.c_str());
  if (whole.size() > most) whole.resize(most);
  return whole;
}

// A fixed ASCII set in place of std::isspace, which depends on the locale and is undefined for the
// negative values a plain char can take in multi-byte text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Reads a text field of the payload encoding: the bytes up to a NUL, which must be there.
bool PayloadText(const Bytes& packet, size_t* at, std::string* text) {
  // After a text that ended the packet, *at equals the size, so the next read fails here. On
  // failure neither *at nor *text changes.
  if (*at >= packet.size()) return false;
  const size_t nul = packet.find('\0', *at);
  if (nul == Bytes::npos) return false;
  *text = packet.substr(*at, nul - *at);
  *at = nul + 1;
  return true;
}

}  // namespace

// ---- What a student sends.

Bytes AcceptPacket(unsigned seed) {
  Bytes p = Command(kOpAccept);
  PutU16(p, 2, kProtocolVersion);
  PutField(p, 4, "DEMO-CLASS", 10);
  PutU16(p, 14, 3);  // receive buffers
  PutU16(p, 16, 0);  // no one at the machine must confirm
  PutU32(p, 18, 0);
  PutU16(p, 22, 0);
  PutU16(p, 24, 0x0040);  // can report its system information
  PutU16(p, 26, seed & 0xFFFF);
  return p;
}

Bytes NameResponsePacket(const std::string& machine) {
  Bytes p = Command(kOpNameResponse);
  PutField(p, 2, machine, 16);
  PutU16(p, 24, 0);
  return p;
}

// After the marker come the name and its key=value texts, each ending in NUL; one more NUL, an
// empty text, closes the list.
Bytes ConfigPacket(const std::string& user, const std::string& macAddress) {
  Bytes p = Command(kOpConfig);
  PutU16(p, 2, 0);  // nothing more to come
  AppendText(p, "Client");
  AppendText(p, "CurrentUserName=" + user);
  AppendText(p, "MacAddress=" + macAddress);
  p.push_back('\0');
  return p;
}

Bytes SystemInfoPacket(unsigned platform, const std::string& version) {
  Bytes p = Command(kOpSystemInfo);
  PutU16(p, 2, platform);
  PutField(p, 4, version, 16);
  p.push_back('\0');  // no folder
  return p;
}

Bytes MonitorInfoPacket(int width, int height, const std::string& name) {
  Bytes p = Command(kOpMonitorInfo);
  PutU16(p, 2, 0);
  AppendU32(p, 1);  // one monitor
  AppendU32(p, 1);  // its number
  AppendU32(p, 0);  // top
  AppendU32(p, 0);  // left
  AppendU32(p, static_cast<uint32_t>(width));
  AppendU32(p, static_cast<uint32_t>(height));
  AppendText(p, name);
  return p;
}

Bytes BatteryPacket(bool hasBattery, bool onMains, unsigned level) {
  Bytes p = Command(kOpBattery);
  PutU8(p, 2, hasBattery ? 1 : 0);
  PutU8(p, 3, onMains ? 1 : 0);
  // A level above 100 is sent as 100.
  PutU8(p, 4, std::min(level, 100u));
  return p;
}

Bytes WirelessPacket(const std::string& network, unsigned strength) {
  Bytes p = Command(kOpWireless);
  // The count of networks. With 0 the packet ends here, and no network fields may follow.
  AppendU16(p, network.empty() ? 0 : 1);
  if (!network.empty()) {
    AppendText(p, network);
    p.push_back(static_cast<char>(std::min(strength, 100u)));
    p.push_back(1);  // connected
    AppendText(p, "802.11ac");
    p.push_back(1);  // secured
  }
  return p;
}

// A 14-byte header, then the bitmap as the caller packed it. Width and height are not compared
// with the bitmap, so the caller must keep them in step.
Bytes ThumbnailPacket(unsigned width, unsigned height, unsigned interval, const Bytes& packedBitmap) {
  Bytes p = Command(kOpThumbnail);
  PutU32(p, 2, 1);
  PutU16(p, 6, width);
  PutU16(p, 8, height);
  PutU16(p, 10, interval);
  PutU8(p, 12, 16);  // bits per pixel
  PutU8(p, 13, 0);   // the first monitor
  return p + packedBitmap;
}

Bytes ChatPacket(uint32_t chatId, unsigned subtype, const std::string& sender, const std::string& text) {
  Bytes p = Command(kOpChat);
  PutU32(p, 2, chatId);
  PutU32(p, 6, subtype);
  PutField(p, 10, sender, 16);
  // Subtypes other than kChatText carry an empty text. It starts at 26, right after the 16-byte
  // sender field at 10, where ReadChat looks for it.
  AppendText(p, subtype == kChatText ? Cut(text, kLongestChatLine) : std::string());
  return p;
}

Bytes SurveyAnswerPacket(int answer) {
  Bytes p = Command(kOpSurvey);
  // The mask keeps the low 16 bits, so -1 goes out as 0xFFFF.
  PutU16(p, 2, static_cast<unsigned>(answer) & 0xFFFF);
  p.push_back('\0');  // no text: this is an answer
  return p;
}

// The flags stand ahead of the strings but are known only once the fields are chosen, so the
// strings are collected apart. The order of the add calls is the order on the wire, and each bit
// set must have its string.
Bytes RegistrationPacket(uint32_t asked, const Registration& pupil) {
  uint32_t flags = 0;
  Bytes strings;
  auto add = [&](uint32_t bit, const std::string& value) {
    flags |= bit;
    AppendText(strings, value);
  };
  const bool names = (asked & (kRegisterForename | kRegisterSurname)) != 0;
  // The user name also goes out when neither forename nor surname is asked for: asked 0x004 is
  // answered with flags 0x204, the user name and then the class.
  if ((asked & kRegisterUserName) != 0 || !names) add(kRegisterUserName, pupil.userName);
  // A user name asked for replaces the forename and surname: asked 0x20B is answered with 0x208,
  // the user name and the student id.
  if ((asked & kRegisterUserName) == 0) {
    if ((asked & kRegisterForename) != 0) add(kRegisterForename, pupil.forename);
    if ((asked & kRegisterSurname) != 0) add(kRegisterSurname, pupil.surname);
  }
  if ((asked & kRegisterClass) != 0) add(kRegisterClass, pupil.className);
  if ((asked & kRegisterStudentId) != 0) add(kRegisterStudentId, pupil.studentId);
  Bytes p = Command(kOpRegister);
  PutU32(p, 2, flags);
  PutU16(p, 6, 1);  // an answer
  p += strings;
  p.push_back('\0');
  return p;
}

Bytes HelpRequestPacket(const std::string& name, const std::string& message, size_t most) {
  Bytes p = Command(kOpHelpRequest);
  PutField(p, 2, name, 32);
  // PutField and AppendText fill the packet from the front, so the message can follow directly at
  // 34, after the 32-byte name at 2.
  p += Cut(message, most);
  p.append(2, '\0');
  return p;
}

Bytes HelpClearedPacket() { return Command(kOpHelpCleared); }

Bytes AgentMessagePacket(const std::string& json) {
  Bytes p = Command(kOpJson);
  PutU16(p, 2, 0);
  AppendText(p, json);
  return p;
}

Bytes WebReportPacket(uint32_t command, uint32_t window, const std::string& url, const std::string& title) {
  // Cut at the first NUL so that the sizes written below, which count the closing NUL, match the
  // bytes that AppendText adds.
  const std::string address(url.c_str()), caption(title.c_str());
  Bytes block;
  // One letter for each field to come: a number, two texts and a number. Each value below is
  // preceded by its size in bytes, 4 for a number.
  AppendText(block, "dssd");
  AppendU32(block, 0);
  AppendU32(block, 4);
  AppendU32(block, window);
  AppendU32(block, static_cast<uint32_t>(address.size() + 1));
  AppendText(block, address);
  AppendU32(block, static_cast<uint32_t>(caption.size() + 1));
  AppendText(block, caption);
  AppendU32(block, 4);
  AppendU32(block, 0);
  block.append(4, '\0');  // one byte per field closes the block
  Bytes p = Command(kOpPlugin);
  PutU32(p, 2, 2);  // the web plug-in
  PutU32(p, 6, 3);
  PutU32(p, 10, command);
  PutU32(p, 14, 0);
  PutU32(p, 18, static_cast<uint32_t>(block.size()));
  PutU32(p, 22, 0);
  // The low 16 bits of the size that stands whole at 18. The block follows at 28, as ReadPlugin
  // expects.
  PutU16(p, 26, static_cast<unsigned>(block.size()) & 0xFFFF);
  p += block;
  p.push_back('\0');
  return p;
}

// ---- What a console sends.

bool ReadSetMode(const Bytes& packet, bool* lock) {
  // Bit 0x0800 alone decides the lock; the other mode bits are ignored. *lock keeps its value when
  // the packet is refused.
  unsigned mode = 0;
  if (Opcode(packet) != kOpSetMode || !GetU16(packet, 2, &mode)) return false;
  *lock = (mode & 0x0800) != 0;
  return true;
}

// The two opcodes lay the same content out differently: 0x0C has a 16-byte sender field and the
// timeout as decimal text, 0xAE has NUL-ended texts and a binary timeout.
bool ReadMessage(const Bytes& packet, MessageRequest* message) {
  if (Opcode(packet) == kOpMessage) {
    if (packet.size() <= 18) return false;
    message->sender = GetText(packet, 2, 16);
    size_t next = 0;
    message->text = GetText(packet, 18, std::string::npos, &next);
    const std::string rest = GetText(packet, next);
    // A packet with nothing after its text, or no digits there, gives a timeout of 0.
    message->timeout = std::atoi(rest.c_str());
    return true;
  }
  if (Opcode(packet) == kOpMessageEx) {
    size_t at = 6;  // past the command word and a number that is not used
    uint32_t flags = 0, timeout = 0;
    // The texts are read straight into *message, so after a false return it can be partly filled;
    // use it only on true.
    if (packet.size() < at || !PayloadText(packet, &at, &message->sender) || !PayloadText(packet, &at, &message->text) ||
        !GetU32(packet, at, &flags) || !GetU32(packet, at + 4, &timeout)) {
      return false;
    }
    // Read as signed: 0xFFFFFFFF becomes -1.
    message->timeout = static_cast<int32_t>(timeout);
    return true;
  }
  return false;
}

bool ReadThumbnailRequest(const Bytes& packet, ThumbnailRequest* request) {
  // Filled apart and copied at the end, so a short packet leaves *request as it was.
  ThumbnailRequest read;
  if (Opcode(packet) != kOpThumbnail || !GetU16(packet, 6, &read.width) || !GetU16(packet, 8, &read.height) ||
      !GetU16(packet, 10, &read.interval)) {
    return false;
  }
  // The colour depth is optional; a packet that ends before it means 16 bits.
  if (!GetU8(packet, 12, &read.colorBits)) read.colorBits = 16;
  *request = read;
  return true;
}

bool ReadChat(const Bytes& packet, ChatIn* chat) {
  uint32_t flags = 0;
  if (Opcode(packet) != kOpChat || !GetU32(packet, 2, &chat->chatId) || !GetU32(packet, 6, &flags)) return false;
  // The subtype is the low byte alone: flags 0x104 still read as kChatText.
  chat->subtype = flags & 0xFF;
  chat->sender = GetText(packet, 10, 16);
  chat->text = GetText(packet, 26);
  return true;
}

bool ReadSurvey(const Bytes& packet, std::string* text) {
  if (Opcode(packet) != kOpSurvey || packet.size() < 4) return false;
  *text = GetText(packet, 4);
  return true;
}

bool ReadSurveyResults(const Bytes& packet, std::string* text, bool* shown) {
  size_t at = 2;
  uint32_t action = 0;
  if (Opcode(packet) != kOpSurveyResults || !PayloadText(packet, &at, text)) return false;
  // Without an action number the text decides: an empty one hides the results, as action 1 does,
  // and any other shows them.
  if (!GetU32(packet, at, &action)) action = text->empty() ? 1 : 0;
  *shown = action != 1;
  return true;
}

Survey SplitSurvey(const std::string& text) {
  Survey survey;
  std::vector<std::string> pieces;
  size_t at = 0;
  // The last piece has no TAB after it: min() then gives the text's size, and at becomes one more,
  // which ends the loop.
  while (at <= text.size()) {
    const size_t tab = std::min(text.find('\t', at), text.size());
    if (tab > at) pieces.push_back(text.substr(at, tab - at));
    at = tab + 1;
  }
  if (!pieces.empty()) survey.question = pieces[0];
  // Pieces after the second are dropped. For "Colour?\tRed; Blue" the list is "Red; Blue", giving
  // the answers "Red" and "Blue".
  const std::string list = pieces.size() > 1 ? pieces[1] : "Yes, No";
  at = 0;
  while (at <= list.size()) {
    const size_t stop = std::min(list.find_first_of(",;", at), list.size());
    // Separators side by side give no empty answer: "A,,B" yields two.
    if (stop > at) survey.answers.push_back(Trim(list.substr(at, stop - at)));
    at = stop + 1;
  }
  return survey;
}

bool ReadRegistrationRequest(const Bytes& packet, RegistrationRequest* request) {
  uint32_t flags = 0;
  if (Opcode(packet) != kOpRegister || !GetU32(packet, 2, &flags) || packet.size() < 8) return false;
  request->asked = flags & (kRegisterForename | kRegisterSurname | kRegisterClass | kRegisterStudentId | kRegisterUserName);
  // A lesson text is present only if its bit is set, and each read moves at past it, so these
  // three must stay in this order. Flags 0x180 mean the title at 8, then the room.
  size_t at = 8;
  if (flags & kRegisterLessonTeacher) request->teacher = GetText(packet, at, std::string::npos, &at);
  if (flags & kRegisterLessonTitle) request->title = GetText(packet, at, std::string::npos, &at);
  if (flags & kRegisterLessonRoom) request->room = GetText(packet, at, std::string::npos, &at);
  return true;
}

bool ReadPlugin(const Bytes& packet, PluginCommand* command, std::string* text) {
  uint32_t id = 0, pluginCommand = 0, size = 0;
  // The size test comes before the subtraction, which would otherwise wrap around for a packet
  // under 28 bytes. A packet of 40 bytes allows a block of at most 12.
  if (Opcode(packet) != kOpPlugin || !GetU32(packet, 2, &id) || !GetU32(packet, 14, &pluginCommand) ||
      !GetU32(packet, 18, &size) || id != 2 || packet.size() < 28 || size > packet.size() - 28) {
    return false;
  }
  const Bytes block = packet.substr(28, size);
  size_t at = 0;
  std::string format;
  if (!PayloadText(block, &at, &format) || format.empty()) return false;
  at += 4;  // the block's command id
  uint32_t fieldSize = 0;
  // The first field must be a text, so a format that starts with a number is refused. With format
  // "s" the field's size stands at 6 and its text at 10; in a block of 20 bytes it may be 10 long.
  if (format[0] == 'd' || !GetU32(block, at, &fieldSize) || fieldSize > block.size() - std::min(block.size(), at + 4)) {
    return false;
  }
  *text = GetText(block, at + 4, fieldSize);
  *command = pluginCommand == 1 ? PluginCommand::kOpenUrl : pluginCommand == 5 ? PluginCommand::kWebFilter : PluginCommand::kOther;
  return true;
}

// Joining the pieces is left to the caller, who gets each size and offset as read. On false,
// *pieces can still hold those read before the bad one.
bool ReadApprovedList(const Bytes& packet, std::vector<ApprovedPiece>* pieces) {
  pieces->clear();
  size_t at = 0;
  while (at < packet.size()) {
    unsigned command = 0;
    uint32_t flags = 0, n = 0;
    ApprovedPiece piece;
    // The read at at + 14 has to succeed before n is compared: it proves that the 18-byte header
    // is there, so the subtraction cannot wrap.
    if (!GetU16(packet, at, &command) || (command & 0xFF) != kOpApprovedList || !GetU32(packet, at + 2, &flags) ||
        !GetU32(packet, at + 6, &piece.size) || !GetU32(packet, at + 10, &n) || !GetU32(packet, at + 14, &piece.offset) ||
        n > packet.size() - (at + 18)) {
      return false;
    }
    piece.last = (flags & 2) != 0;
    piece.data = packet.substr(at + 18, n);
    pieces->push_back(piece);
    // A first piece of 5 bytes puts the next header at 24. If the final zero byte is absent, at
    // passes the end and the loop still stops.
    at += 18 + n + 1;  // and the zero byte after the piece
  }
  return !pieces->empty();
}

bool ReadJson(const Bytes& packet, std::string* text) {
  if (Opcode(packet) != kOpJson || packet.size() <= 4) return false;
  *text = GetText(packet, 4);
  return true;
}

bool ReadAction(const Bytes& packet, std::string* action) {
  unsigned how = 0;
  switch (Opcode(packet)) {
    case kOpCtrlAltDel: *action = "ctrl-alt-del"; return true;
    case kOpHelpRequest: *action = "help request"; return true;
    case kOpHelpCleared: *action = "clear help request"; return true;
    case kOpShutdown:
      if (!GetU16(packet, 2, &how)) return false;
      *action = how == 4 ? "shut down" : how == 1 ? "restart" : how == 5 ? "log out" : "power " + std::to_string(how);
      return true;
    default: return false;
  }
}

}  // namespace demo
