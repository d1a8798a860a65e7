#include "nc_korvath/protocol/input_packets.h"

#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/packet_tables.h"

// Placeholders: this family is not written yet. Every entry answers "not handled"; the
// real readers and builders replace this file.

namespace korvath {

void* formatSendKey(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendChar(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendMouseClick(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendMouseClickAt(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendMouseMove(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

void* formatSendMouseWheel(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  return builderNotHandled(codec, context, values, buflen);
}

// Without a keyboard-map service the map stays as it is.
void CNcProtocol::setupKeyboardMaps() {}

}  // namespace korvath
