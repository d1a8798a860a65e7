#include "nc_korvath/protocol/image_packets.h"

#include "nc_korvath/protocol/packet_tables.h"

// Placeholders: this family is not written yet. Every entry answers "not handled"; the
// real readers and builders replace this file.

namespace korvath {

int parseStreamFragment(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parsePaletteData(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseInventory(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

int parseThumbnail(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  return readerNotHandled(codec, context, packet, target, cmd);
}

void* formatThumbnail(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatInventory(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

}  // namespace korvath
