#ifndef DEMO_PACKETS_H
#define DEMO_PACKETS_H

// The packets of the remote-control protocol from a student agent's side: those it sends
// (built whole, little-endian, byte-packed) and those it receives from a console (read
// with every field checked against the packet's length; a packet too short for what it
// must hold reads as false).

#include <cstdint>
#include <string>
#include <vector>

#include "demo/wire.h"

namespace demo {

// Opcodes (the low byte of the command word).
enum Opcode : int {
  kOpNameResponse = 0x02,
  kOpSelect = 0x03,
  kOpAccept = 0x04,
  kOpSetMode = 0x07,
  kOpMessage = 0x0C,
  kOpChatRequest = 0x10,
  kOpShutdown = 0x2D,
  kOpFlush = 0x32,
  kOpCtrlAltDel = 0x43,
  kOpHelpRequest = 0x4A,
  kOpHelpCleared = 0x4B,
  kOpSystemInfo = 0x4E,
  kOpLogin = 0x51,
  kOpConfig = 0x52,
  kOpKeepAlive = 0x7F,
  kOpChat = 0x82,
  kOpSurvey = 0x94,
  kOpPlugin = 0x96,
  kOpFragment = 0x9A,
  kOpThumbnail = 0x9B,
  kOpApprovedList = 0x9C,
  kOpRegister = 0xA2,
  kOpRegisterCancel = 0xA3,
  kOpMonitorInfo = 0xAC,
  kOpMessageEx = 0xAE,
  kOpSurveyResults = 0xB3,
  kOpBattery = 0xB7,
  kOpWireless = 0xB8,
  kOpJson = 0xEB,
};

// Chat subtypes, the low byte of a chat packet's flags.
enum ChatSubtype : unsigned { kChatInvite = 1, kChatJoin = 2, kChatLeave = 3, kChatText = 4, kChatClose = 5 };

// Registration fields, the bits of a registration packet's flags.
enum RegisterField : uint32_t {
  kRegisterForename = 0x001,
  kRegisterSurname = 0x002,
  kRegisterClass = 0x004,
  kRegisterStudentId = 0x008,
  kRegisterLessonTeacher = 0x040,
  kRegisterLessonTitle = 0x080,
  kRegisterLessonRoom = 0x100,
  kRegisterUserName = 0x200,
};

constexpr unsigned kProtocolVersion = 201;
constexpr size_t kLongestChatLine = 373;

// ---- What a student sends.

Bytes AcceptPacket(unsigned seed);
Bytes NameResponsePacket(const std::string& machine);
Bytes ConfigPacket(const std::string& user, const std::string& macAddress);
Bytes SystemInfoPacket(unsigned platform, const std::string& version);
Bytes MonitorInfoPacket(int width, int height, const std::string& name);
Bytes BatteryPacket(bool hasBattery, bool onMains, unsigned level);
// One network, connected; none when `network` is empty.
Bytes WirelessPacket(const std::string& network, unsigned strength);
Bytes ThumbnailPacket(unsigned width, unsigned height, unsigned interval, const Bytes& packedBitmap);
// Chat id, subtype, sender (at most 15 bytes) and, for a line, its text (cut to 373 bytes).
Bytes ChatPacket(uint32_t chatId, unsigned subtype, const std::string& sender, const std::string& text = "");
Bytes SurveyAnswerPacket(int answer);
struct Registration {
  std::string userName, forename, surname, className, studentId;
};
// Answers a request for the fields `asked` (RegisterField bits) with the pupil's values.
Bytes RegistrationPacket(uint32_t asked, const Registration& pupil);
// The message is cut to `most` bytes (a student's agent sends at most 255).
Bytes HelpRequestPacket(const std::string& name, const std::string& message, size_t most = 255);
Bytes HelpClearedPacket();
// A message of the student's agent: a JSON text.
Bytes AgentMessagePacket(const std::string& json);
// The browser's report of the page it shows.
Bytes WebReportPacket(uint32_t command, uint32_t window, const std::string& url, const std::string& title);

// ---- What a console sends.

bool ReadSetMode(const Bytes& packet, bool* lock);

struct MessageRequest {
  std::string sender;  // as sent (the console's code page)
  std::string text;
  int timeout = 0;
};
// A message (0x0C) or an extended message (0xAE).
bool ReadMessage(const Bytes& packet, MessageRequest* message);

struct ThumbnailRequest {
  unsigned width = 0, height = 0, interval = 0, colorBits = 0;
};
bool ReadThumbnailRequest(const Bytes& packet, ThumbnailRequest* request);

struct ChatIn {
  uint32_t chatId = 0;
  unsigned subtype = 0;
  std::string sender;  // as sent
  std::string text;
};
bool ReadChat(const Bytes& packet, ChatIn* chat);

// A survey's text (empty when the survey was closed).
bool ReadSurvey(const Bytes& packet, std::string* text);
// The results a console shows; `*shown` false when it hides them.
bool ReadSurveyResults(const Bytes& packet, std::string* text, bool* shown);

struct Survey {
  std::string question;
  std::vector<std::string> answers;
};
// The question before the first TAB, the answers after it, separated by ',' or ';' and
// trimmed ("Yes" and "No" when the text has none).
Survey SplitSurvey(const std::string& text);

struct RegistrationRequest {
  uint32_t asked = 0;  // the RegisterField bits of the fields asked for
  std::string teacher, title, room;
};
bool ReadRegistrationRequest(const Bytes& packet, RegistrationRequest* request);

enum class PluginCommand { kOpenUrl, kWebFilter, kOther };
// The web plug-in's packet: a web address to open, or a web filter.
bool ReadPlugin(const Bytes& packet, PluginCommand* command, std::string* text);

struct ApprovedPiece {
  uint32_t size = 0, offset = 0;
  bool last = false;
  Bytes data;
};
// The pieces of an approved web list, back to back in one packet.
bool ReadApprovedList(const Bytes& packet, std::vector<ApprovedPiece>* pieces);

bool ReadJson(const Bytes& packet, std::string* text);

// What an action packet asks (0x43, 0x2D, 0x4A, 0x4B), in words; false for another packet.
bool ReadAction(const Bytes& packet, std::string* action);

}  // namespace demo

#endif  // DEMO_PACKETS_H
