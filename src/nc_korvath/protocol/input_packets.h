/*
 * Declares the input packet builders, which share the signature CNcProtocol::format calls through;
 * each returns a packet the caller then owns, or null if none could be made.
 */
#ifndef KORVATH_PROTOCOL_INPUT_PACKETS_H
#define KORVATH_PROTOCOL_INPUT_PACKETS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

// A forward declaration is enough, since the builders take the codec by reference.
class CNcProtocol;

// Keyboard and mouse packets. Reader and builder contracts: packet_tables.h.

void* formatSendKey(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSendChar(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
// The mouse builders ignore codec and context; the key builders need them for the keyboard map.
void* formatSendMouseClick(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSendMouseClickAt(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSendMouseMove(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatSendMouseWheel(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_INPUT_PACKETS_H
