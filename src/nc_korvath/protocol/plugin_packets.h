/*
 * Declares the free functions that carry one group of packets between raw bytes and tagged values.
 * A reader takes the packet through a ByteReader, writes what it finds into an ISettable and
 * reports the command through a pointer. A builder goes the other way, drawing on an IGettable and
 * returning a raw buffer whose length goes out through buflen. Each function is handed the codec
 * and a context number, so none needs to be a member of the codec class.
 */
#ifndef KORVATH_PROTOCOL_PLUGIN_PACKETS_H
#define KORVATH_PROTOCOL_PLUGIN_PACKETS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

// A forward declaration is enough because the codec is only passed by reference here; a source
// file that calls its members needs the full class.
class CNcProtocol;

// Plug-in, web, device-information, student-interface, settings and reconnect packets.
// Reader and builder contracts: packet_tables.h.

int parsePlugin(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseReconnectChange(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseMonitorInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseStudentUI(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
// Battery details are only read here; the matching builder, formatRequestBattery, makes the
// request for them. WLAN details are split the same way.
int parseBatteryInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseWlanInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSettings(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

void* formatMonitorInfo(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatRequestBattery(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatRequestWlan(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSettingsAccepted(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSettingsRejected(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSetWebFilter(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSendURL(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSetApprovedWebListCmd(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PLUGIN_PACKETS_H
