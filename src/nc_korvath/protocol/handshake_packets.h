/*
 * Declares the readers that turn received control packets into tagged values, and the builders
 * that turn tagged values into packets to send. All readers share one signature and all builders
 * another, so that either kind can be called through a table of function pointers; a changed
 * parameter must therefore change throughout its group. The context number is resolved through the
 * codec, and only those functions that keep or need session state do so.
 */
#ifndef KORVATH_PROTOCOL_HANDSHAKE_PACKETS_H
#define KORVATH_PROTOCOL_HANDSHAKE_PACKETS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

// A forward declaration is enough, since the codec is passed by reference alone; the sources
// include the full class.
class CNcProtocol;

// Handshake and control packets: accept, select, reject, login, name response, system
// information, configuration, set mode, flush, keep-alive, announce, remote screen
// information, video hint and keyboard lights. Reader and builder contracts: packet_tables.h.

int parseNameResp(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSelect(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
// Besides filling the target it stores the peer's seed in the context, so it must run before
// formatSimpleLogin.
int parseAccept(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseReject(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSetMode(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseWSlave(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseFlush(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseToggleKeyStates(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseSysInfo(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
// Reports the "Client" section alone; settings in other sections are passed over without an error.
int parseConfig(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseVideoHint(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
// Window data and a peer's login carry nothing the console keeps: these read nothing, and the
// receive table does not list them.
int parseWinData(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseLogin(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

// Changes the context although it only builds a packet: each call draws a new seed.
void* formatAccepted(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatAcceptedSelect(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatReject(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSelect(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatFlush(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
// Gives the same packet as formatSimpleLogin, to which it forwards.
void* formatLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSimpleLogin(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSysInfo(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatConfig(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSetMode(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatTickle(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatAnnounce(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_HANDSHAKE_PACKETS_H
