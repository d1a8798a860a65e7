#include "nc_korvath/protocol/classroom_packets.h"

#include "nc_korvath/protocol/packet_tables.h"

// Placeholders: this family is not written yet. Every entry answers "not handled"; the
// real readers and builders replace this file.

namespace korvath {

int parseMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSOS(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseChat(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSurvey(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseStudentRegister(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseMessageEx(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSurveyResult(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseJsonMessage(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

void* formatMessage(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatAction(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChat(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChatRequest(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChatInvite(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChatJoin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChatLeave(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatChatClose(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSurvey(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSurveyResponse(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSurveyResults(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatStudentActivateRegisterDlg(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatStudentRegisterResponse(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatCancelRegister(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatJsonMessage(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

}  // namespace korvath
