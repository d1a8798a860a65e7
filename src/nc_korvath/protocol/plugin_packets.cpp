#include "nc_korvath/protocol/plugin_packets.h"

#include "nc_korvath/protocol/packet_tables.h"

// Placeholders: this family is not written yet. Every entry answers "not handled"; the
// real readers and builders replace this file.

namespace korvath {

int parsePlugin(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseReconnectChange(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseMonitorInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseStudentUI(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseBatteryInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseWlanInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseSettings(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

void* formatMonitorInfo(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatRequestBattery(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatRequestWlan(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSettingsAccepted(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSettingsRejected(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSetWebFilter(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendURL(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSetApprovedWebListCmd(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

}  // namespace korvath
