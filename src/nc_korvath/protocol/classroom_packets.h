#ifndef KORVATH_PROTOCOL_CLASSROOM_PACKETS_H
#define KORVATH_PROTOCOL_CLASSROOM_PACKETS_H

#include <cstddef>
#include <string>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// Chat, message, action, help-request, survey, registration and JSON packets.
// Reader and builder contracts: packet_tables.h. Texts cross the wire in the default
// encoding, except the JSON text and the lesson strings of a registration request.

// What an action command (tagAction) asks of the student machine.
enum SessionAction {
  kNoAction = 0,
  kCtrlAltDel = 1,
  kSystemShutdown = 2,
  kSystemRestart = 3,
  kLoginUser = 4,
  kLogoutUser = 5,
  kHelpRequest = 6,
  kClearHelpRequest = 7
};

// The answer type of a received survey or survey result (2 on the wire is predefined).
enum SurveyAnswerType { kUserDefinedAnwsers = 0, kPredefinedAnwsers = 1 };

// Chat and message packets are built in an area of this size, texts and terminators included.
const size_t kChatAreaBytes = 400;
// The strings of a registration response, terminators included, fit in this area.
const size_t kRegisterResponseAreaBytes = 1024;

// What a chat packet carries of a teacher's chat line, as UTF-8: its start, in whole
// characters, up to the first NUL and as far as fits the packet.
std::string sentChatText(const std::string& utf8);

int parseMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSOS(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
// Of the action packets only the cleared help request (0x4B) reads back, as tagAction
// kClearHelpRequest; the receive table does not list it.
int parseAction(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseChat(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSurvey(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseStudentRegister(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseMessageEx(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSurveyResult(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseJsonMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

void* formatMessage(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
// The help-request packet (0x4A); formatAction builds it for kHelpRequest.
void* formatHelpRequest(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatAction(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChat(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChatRequest(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChatInvite(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChatJoin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChatLeave(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatChatClose(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSurvey(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSurveyResponse(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSurveyResults(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatStudentActivateRegisterDlg(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatStudentRegisterResponse(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatCancelRegister(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatJsonMessage(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_CLASSROOM_PACKETS_H
