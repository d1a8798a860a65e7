#ifndef KORVATH_PROTOCOL_CLASSROOM_PACKETS_H
#define KORVATH_PROTOCOL_CLASSROOM_PACKETS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// Chat, message, action, help-request, survey, registration and JSON packets.
// Reader and builder contracts: packet_tables.h.

int parseMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSOS(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseChat(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSurvey(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseStudentRegister(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseMessageEx(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSurveyResult(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseJsonMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

void* formatMessage(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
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
