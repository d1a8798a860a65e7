#ifndef KORVATH_PROTOCOL_IMAGE_PACKETS_H
#define KORVATH_PROTOCOL_IMAGE_PACKETS_H

#include <cstddef>
#include <cstdint>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// Thumbnail, inventory, palette and stream packets. Reader and builder contracts:
// packet_tables.h. These readers keep assembly state in the connection context.

// The palette record handed on under tagPalette (1032 bytes, little-endian):
// u16 version (0), u16 num (colours received), s32 offset (next entry; 0 when handed on),
// then 256 entries of {red, green, blue, flags (0)}, one byte each.
const size_t kPaletteNumOffset = 2;
const size_t kPaletteNextOffset = 4;
const size_t kPaletteTableOffset = 8;
const size_t kPaletteEntries = 256;

// A thumbnail whose unpacked bitmap or finished image would pass this is not made.
const uint64_t kMaxThumbnailBytes = 16u * 1024 * 1024;
// The palette thumbnails need: 256 entries of {blue, green, red}.
const size_t kThumbnailPaletteBytes = 256 * 3;
// An inventory or a stream growing past this is dropped.
const size_t kMaxInventoryBytes = 16u * 1024 * 1024;
const size_t kMaxStreamBytes = 1024 * 1024;
// Room for the expansion of one compressed stream.
const uint32_t kStreamExpansionBytes = 20500;

// The width and height a thumbnail packet (0x9B or 0xAB) announces; false for any other
// packet and for one too short to hold them.
bool thumbnailSize(const void* packet, size_t length, unsigned* width, unsigned* height);

int parseStreamFragment(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parsePaletteData(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseInventory(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);
int parseThumbnail(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd);

void* formatThumbnail(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);
void* formatInventory(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_IMAGE_PACKETS_H
