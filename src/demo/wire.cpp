/*
 * Reads and writes little-endian fields in byte strings, and splits and rebuilds long packets. The
 * wider writers go through PutU8, which grows the string as needed. Frames cuts a long packet into
 * fragments with an 11-byte header, and Reassembly::Take gathers fragments of that layout by id
 * until one says that no more follow. The header carries no position, so pieces are joined in the
 * order they arrive.
 */
#include "demo/wire.h"

#include <algorithm>

namespace demo {

void PutU8(Bytes& bytes, size_t at, unsigned value) {
  // Writing past the end fills the gap with zeros, so fields need not be written in order.
  if (bytes.size() < at + 1) bytes.resize(at + 1, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
}

void PutU16(Bytes& bytes, size_t at, unsigned value) {
  PutU8(bytes, at, value);
  PutU8(bytes, at + 1, value >> 8);
}

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
  PutU16(bytes, at, value & 0xFFFF);
  PutU16(bytes, at + 2, value >> 16);
}

void AppendU16(Bytes& bytes, unsigned value) { PutU16(bytes, bytes.size(), value); }

void AppendU32(Bytes& bytes, uint32_t value) { PutU32(bytes, bytes.size(), value); }

void AppendText(Bytes& bytes, const std::string& text) {
  bytes.append(text.c_str());  // a text ends at its first NUL
  bytes.push_back('\0');
}

void PutField(Bytes& bytes, size_t at, const std::string& text, size_t field) {
  if (bytes.size() < at + field) bytes.resize(at + field, '\0');
  const std::string whole(text.c_str());
  // One byte is held back for the NUL, so field must be at least 1: with field 4, ABCDE is stored
  // as ABC and a NUL.
  const size_t n = std::min(whole.size(), field - 1);
  std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + n), bytes.begin() + static_cast<std::ptrdiff_t>(at + field),
            '\0');
}

bool GetU8(const Bytes& bytes, size_t at, unsigned* value) {
  if (at >= bytes.size()) return false;
  *value = static_cast<unsigned char>(bytes[at]);
  return true;
}

bool GetU16(const Bytes& bytes, size_t at, unsigned* value) {
  if (at > bytes.size() || bytes.size() - at < 2) return false;
  *value = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
  return true;
}

bool GetU32(const Bytes& bytes, size_t at, uint32_t* value) {
  unsigned low = 0, high = 0;
  // Both halves go into locals first, so a failure in the second leaves *value as it was.
  if (!GetU16(bytes, at, &low) || !GetU16(bytes, at + 2, &high)) return false;
  *value = low | (static_cast<uint32_t>(high) << 16);
  return true;
}

std::string GetText(const Bytes& bytes, size_t at, size_t limit, size_t* next) {
  if (at >= bytes.size()) {
    if (next != nullptr) *next = bytes.size();
    return std::string();
  }
  // Comparing limit with what remains avoids at + limit, which could wrap for the default npos.
  const size_t end = limit >= bytes.size() - at ? bytes.size() : at + limit;
  size_t stop = at;
  while (stop < end && bytes[stop] != '\0') ++stop;
  if (next != nullptr) *next = stop < end ? stop + 1 : stop;  // past the NUL when there is one
  return bytes.substr(at, stop - at);
}

int Opcode(const Bytes& packet) {
  if (packet.size() < 2) return -1;
  return static_cast<unsigned char>(packet[0]);
}

Bytes Frame(const Bytes& packet) {
  Bytes frame;
  PutU16(frame, 0, static_cast<unsigned>(packet.size()));
  return frame + packet;
}

Bytes Frames(const Bytes& packet, uint32_t* nextId) {
  if (packet.size() <= kMaxPacket) return Frame(packet);
  // The header counts towards kMaxPacket, leaving 917 bytes for data: a packet of 2000 bytes
  // leaves as 917, 917 and 166, with byte 10 set to 1, 1 and 0.
  const size_t piece = kMaxPacket - 11;
  const uint32_t id = (*nextId)++;
  Bytes frames;
  for (size_t at = 0; at < packet.size(); at += piece) {
    const size_t n = std::min(piece, packet.size() - at);
    Bytes fragment;
    PutU16(fragment, 0, 0x009A);
    PutU32(fragment, 2, static_cast<uint32_t>(packet.size()));
    PutU32(fragment, 6, id);
    PutU8(fragment, 10, at + n < packet.size() ? 1 : 0);
    fragment.append(packet, at, n);
    frames += Frame(fragment);
  }
  return frames;
}

bool Reassembly::Take(const Bytes& fragment, Bytes* whole) {
  uint32_t total = 0, id = 0;
  unsigned more = 0;
  if (!GetU32(fragment, 2, &total) || !GetU32(fragment, 6, &id) || !GetU8(fragment, 10, &more) || fragment.size() <= 11) {
    return false;
  }
  const size_t n = fragment.size() - 11;
  auto it = open_.find(id);
  if (it == open_.end()) {
    // A packet is never carried in one fragment; a too large or one too many is not kept.
    if (more == 0 || total == 0 || total > kMaxTotal || open_.size() >= kMaxOpen) return false;
    it = open_.emplace(id, Open()).first;
    it->second.total = total;
  }
  Open& open = it->second;
  // Going past the announced length, or past kMaxTotal over all open packets, drops the whole
  // packet and not just this piece; kept_ gives back its earlier bytes.
  if (open.data.size() + n > open.total || kept_ + n > kMaxTotal) {
    kept_ -= open.data.size();
    open_.erase(it);
    return false;
  }
  open.data.append(fragment, 11, n);
  kept_ += n;
  if (more != 0) return false;
  const bool complete = open.data.size() == open.total;
  // kept_ is lowered before the swap, since afterwards open.data holds the caller's old bytes. The
  // last fragment closes the entry even when the packet came up short.
  kept_ -= open.data.size();
  if (complete) whole->swap(open.data);
  open_.erase(it);
  return complete;
}

}  // namespace demo
