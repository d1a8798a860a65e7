#ifndef KORVATH_PROTOCOL_FRAGMENTS_H
#define KORVATH_PROTOCOL_FRAGMENTS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// The fragment reader (opcode 0x9A); the sending side is CNcProtocol::fragment.
int parseBigNEasy(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_FRAGMENTS_H
