#ifndef KORVATH_PROTOCOL_PACKET_TABLES_H
#define KORVATH_PROTOCOL_PACKET_TABLES_H

#include <cstddef>
#include <cstdint>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

class CNcProtocol;

// A reader turns one received packet into tagged values.
// - packet: the whole packet, command word included; read it only through the ByteReader.
// - target: where the values go. parse hands them on to the caller only when the reader
//   returns kNoError, so a reader may stop half-way on a short packet.
// - cmd: points to kUndefinedCmd on entry; a reader whose table row says "reported by the
//   reader" stores the command there. Other readers leave it alone.
// Returns a CoreError (kNoError, kParsingError for a packet too short or malformed,
// kNoContextError for an unknown handle) or -1 (a fragment too short for its header).
typedef int (*PacketReader)(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                            ProtocolCmd* cmd);

// A builder makes one packet from tagged values. It returns a C-heap block (malloc/calloc;
// PacketBuffer is the usual way) that format wraps in a Blob without copying, and stores its
// length through buflen; nullptr builds nothing. The length never exceeds the block.
typedef void* (*PacketBuilder)(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

// Decides the command of a packet for peek when the opcode alone does not.
typedef ProtocolCmd (*PacketPeeker)(const ByteReader& packet);

struct ReceiveEntry {
  ProtocolCmd peeked;     // what peek gives (unless peeker is set)
  PacketPeeker peeker;    // nullptr: peeked
  PacketReader reader;    // nullptr: parse reads nothing
  bool readerReports;     // true: the reader stores the command; false: parse stores `reported`
  ProtocolCmd reported;
};

// The entry of an opcode; opcodes without a row answer kUndefinedCmd everywhere.
const ReceiveEntry& receiveEntry(uint8_t opcode);
// The builder of a command; nullptr for commands without one (and for values out of range).
PacketBuilder sendEntry(int cmd);

// Placeholders for entries whose packet family is not written yet.
int readerNotHandled(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                     ProtocolCmd* cmd);
void* builderNotHandled(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PACKET_TABLES_H
