#ifndef DEMO_WIRE_H
#define DEMO_WIRE_H

// Little-endian, byte-packed fields and the direct framing (a 16-bit length, then the
// packet), as a student agent reads and writes them. Every reader checks its bounds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace demo {

typedef std::string Bytes;

// The longest packet a student sends whole; longer ones leave as fragment packets.
constexpr size_t kMaxPacket = 928;
// The longest frame accepted from a console: its own packets are never longer.
constexpr size_t kMaxFrame = 2048;
// The console's caller announcement: a frame of 20 bytes.
constexpr size_t kAnnouncementSize = 22;

void PutU8(Bytes& bytes, size_t at, unsigned value);
void PutU16(Bytes& bytes, size_t at, unsigned value);
void PutU32(Bytes& bytes, size_t at, uint32_t value);
void AppendU16(Bytes& bytes, unsigned value);
void AppendU32(Bytes& bytes, uint32_t value);
// The text and its NUL.
void AppendText(Bytes& bytes, const std::string& text);
// The text cut to `field - 1` bytes, NUL-padded to `field` bytes at `at`.
void PutField(Bytes& bytes, size_t at, const std::string& text, size_t field);

// False (and *value untouched) when the field does not lie inside the bytes.
bool GetU8(const Bytes& bytes, size_t at, unsigned* value);
bool GetU16(const Bytes& bytes, size_t at, unsigned* value);
bool GetU32(const Bytes& bytes, size_t at, uint32_t* value);
// The text at `at` up to its NUL, at most `limit` bytes, ending at the end of the bytes at
// the latest; *next is where the following field starts (past the NUL). Empty beyond the end.
std::string GetText(const Bytes& bytes, size_t at, size_t limit = std::string::npos, size_t* next = nullptr);

// The packet's command word's low byte, or -1 for a packet too short to have one.
int Opcode(const Bytes& packet);

// The packet as one frame.
Bytes Frame(const Bytes& packet);
// The packet as frames: whole when it fits kMaxPacket, else as fragment packets (0x9A) of
// the id `*nextId`, which then advances.
Bytes Frames(const Bytes& packet, uint32_t* nextId);

// Rebuilds the packets a console sends in fragments. What it keeps is bounded: a packet of
// more than kMaxTotal bytes, more than kMaxOpen packets at once, or pieces that go past the
// announced length are dropped.
class Reassembly {
 public:
  static constexpr size_t kMaxTotal = 4u << 20;
  static constexpr size_t kMaxOpen = 8;

  // Takes one fragment packet; true with *whole set when it completed a packet.
  bool Take(const Bytes& fragment, Bytes* whole);

 private:
  struct Open {
    uint32_t total = 0;
    Bytes data;
  };
  std::map<uint32_t, Open> open_;
  size_t kept_ = 0;
};

}  // namespace demo

#endif  // DEMO_WIRE_H
