/*
 * Builds fixed-size keyboard and mouse packets from tagged values. The two key builders ask the
 * codec's keyboard map for a code sequence and pass it to one shared writer; the mouse builders
 * fill a short event array for another. Nothing is kept between calls, and a finished packet
 * passes to the caller with its size in *buflen.
 */
#include "nc_korvath/protocol/input_packets.h"

#include <cstdint>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/keyboard_maps.h"
#include "nc_korvath/protocol/ncprotocol.h"

namespace korvath {

namespace {

const size_t kKeystrokePacketSize = 24;  // command, nkeys, 20 code bytes
const size_t kKeyCodesOffset = 4;
const size_t kKeyCodesRoom = 20;
const size_t kMousePacketSize = 36;      // command, nevents, 8 events of 4 bytes
// This and kWheelEvent take the place of x in an event; its second field then carries the button
// or wheel delta instead of y.
const uint32_t kButtonEvent = 0x7FFF;
const uint32_t kWheelEvent = 0x7FFE;

// An empty sequence still yields a full 24-byte packet, with a code count of 0. With markRelease,
// codes 0x1D 0x2E go out as 0x1D 0xAE.
void* keystrokePacket(const keyseq& seq, bool markRelease, size_t* buflen) {
  PacketBuffer packet(kKeystrokePacketSize);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  size_t n = seq.length() < kKeyCodesRoom ? seq.length() : kKeyCodesRoom;
  out.u16(0, 0x0009);
  out.u16(2, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) out.u8(kKeyCodesOffset + i, seq[static_cast<int>(i)]);
  // The release of a key is its press sequence with the top bit of the last code set.
  if (markRelease && n > 0) out.u8(kKeyCodesOffset + n - 1, seq[static_cast<int>(n - 1)] | 0x80u);
  return packet.release(kKeystrokePacketSize, buflen);
}

struct MouseEvent {
  int x;
  int y;
};

// Coordinates and values travel as their low 16 bits.
void* mousePacket(const MouseEvent* events, size_t count, size_t* buflen) {
  // The area holds eight events (4 + 8 * 4 = 36) and count is not checked here, so callers must
  // stay within that.
  PacketBuffer packet(kMousePacketSize);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, 0x002E);
  out.u16(2, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    out.u16(4 + 4 * i, static_cast<uint32_t>(events[i].x));
    out.u16(6 + 4 * i, static_cast<uint32_t>(events[i].y));
  }
  return packet.release(kMousePacketSize, buflen);
}

// The range is tested on the int, before the cast, so 61 or -1 becomes Key_Unknown.
Key keyFromValue(int value) {
  return (value >= Key_Unknown && value <= Key_Win_Right) ? static_cast<Key>(value) : Key_Unknown;
}

}  // namespace

// A false tagKeyPressed, also the fallback here, makes this a release.
void* formatSendKey(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  Key key = keyFromValue(values.getTaggedVal(tagKeystroke, 0));
  bool pressed = values.getTaggedVal(tagKeyPressed, false);
  return keystrokePacket(keyseqForKey(codec, context, key), !pressed, buflen);
}

void* formatSendChar(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  uint16_t ch = static_cast<uint16_t>(values.getTaggedVal(tagCharacter, 0));
  return keystrokePacket(keyseqForChar(codec, context, ch), false, buflen);
}

void* formatSendMouseClick(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const MouseEvent events[] = {{static_cast<int>(kButtonEvent), values.getTaggedVal(tagMouseButton, 0)}};
  return mousePacket(events, 1, buflen);
}

// The position event comes first, so the button event follows the move within the same packet.
void* formatSendMouseClickAt(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const MouseEvent events[] = {
      {values.getTaggedVal(tagMousePosX, 0), values.getTaggedVal(tagMousePosY, 0)},
      {static_cast<int>(kButtonEvent), values.getTaggedVal(tagMouseButton, 0)},
  };
  return mousePacket(events, 2, buflen);
}

void* formatSendMouseMove(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const MouseEvent events[] = {{values.getTaggedVal(tagMousePosX, 0), values.getTaggedVal(tagMousePosY, 0)}};
  return mousePacket(events, 1, buflen);
}

// A delta of -120 is written as 0xFF88.
void* formatSendMouseWheel(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const MouseEvent events[] = {{static_cast<int>(kWheelEvent), values.getTaggedVal(tagMouseDeltaWheel, 0)}};
  return mousePacket(events, 1, buflen);
}

}  // namespace korvath
