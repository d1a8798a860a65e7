#include "nc_korvath/protocol/handshake_packets.h"

#include "nc_korvath/protocol/packet_tables.h"

namespace korvath {

int parseNameResp(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSelect(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseAccept(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseReject(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSetMode(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseWSlave(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseFlush(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseToggleKeyStates(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSysInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseConfig(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseVideoHint(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

void* formatAccepted(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatAcceptedSelect(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatReject(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSelect(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatFlush(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSimpleLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSysInfo(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatConfig(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSetMode(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatTickle(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatAnnounce(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

}  // namespace korvath
