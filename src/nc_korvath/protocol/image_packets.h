#ifndef KORVATH_PROTOCOL_IMAGE_PACKETS_H
#define KORVATH_PROTOCOL_IMAGE_PACKETS_H

#include <cstddef>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// Thumbnail, inventory, palette and stream packets. Reader and builder contracts:
// packet_tables.h. These readers keep assembly state in the connection context.

int parseStreamFragment(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parsePaletteData(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseInventory(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseThumbnail(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

void* formatThumbnail(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatInventory(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_IMAGE_PACKETS_H
