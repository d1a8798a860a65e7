#ifndef KORVATH_PROTOCOL_PACKET_BYTES_H
#define KORVATH_PROTOCOL_PACKET_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvath {

// Read-only view of one received packet. Every field is read byte by byte, little-endian,
// at a fixed offset; nothing is ever read past the end. A field that does not lie wholly
// inside the packet reads as 0 (texts as ""), so callers check has() first where a missing
// field must not be taken for a zero.
class ByteReader {
 public:
  ByteReader(const void* data, size_t length)
      : m_data(static_cast<const uint8_t*>(data)), m_length(data ? length : 0) {}

  const uint8_t* data() const { return m_data; }
  size_t length() const { return m_length; }

  // True when the n bytes at offset lie inside the packet.
  bool has(size_t offset, size_t n) const { return offset <= m_length && n <= m_length - offset; }

  uint8_t u8(size_t offset) const { return has(offset, 1) ? m_data[offset] : 0; }
  uint16_t u16(size_t offset) const {
    if (!has(offset, 2)) return 0;
    return static_cast<uint16_t>(m_data[offset] | (m_data[offset + 1] << 8));
  }
  int16_t s16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
  uint32_t u32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    return static_cast<uint32_t>(m_data[offset]) | (static_cast<uint32_t>(m_data[offset + 1]) << 8) |
           (static_cast<uint32_t>(m_data[offset + 2]) << 16) | (static_cast<uint32_t>(m_data[offset + 3]) << 24);
  }

  // The NUL-terminated text at offset, ending at the packet's end at the latest.
  std::string text(size_t offset) const { return text(offset, m_length); }
  // The same, ending also after max bytes (a fixed-width field without a NUL).
  std::string text(size_t offset, size_t max) const;
  // The offset just past the text at offset and its NUL; length() when the text has no NUL.
  size_t textEnd(size_t offset) const;

 private:
  const uint8_t* m_data;
  size_t m_length;
};

// Write access to a packet under construction: little-endian, byte by byte, and never past
// the buffer's end (a write that does not fit writes nothing and returns false).
class ByteWriter {
 public:
  ByteWriter(void* data, size_t capacity) : m_data(static_cast<uint8_t*>(data)), m_capacity(data ? capacity : 0) {}

  size_t capacity() const { return m_capacity; }
  uint8_t* data() const { return m_data; }
  bool fits(size_t offset, size_t n) const { return offset <= m_capacity && n <= m_capacity - offset; }

  bool u8(size_t offset, uint32_t value);
  bool u16(size_t offset, uint32_t value);
  bool u32(size_t offset, uint32_t value);
  bool bytes(size_t offset, const void* src, size_t n);
  // The text with its NUL.
  bool text(size_t offset, const std::string& s);

 private:
  uint8_t* m_data;
  size_t m_capacity;
};

// A zero-filled heap block for a builder: filled through writer(), then handed over with
// release(), which reports the packet's length. Freed when not released.
class PacketBuffer {
 public:
  explicit PacketBuffer(size_t capacity);
  ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  bool valid() const { return m_data != nullptr; }
  ByteWriter& writer() { return m_writer; }

  // The C-heap block, which the caller then owns (nullptr when allocation failed);
  // *buflen = min(length, capacity).
  void* release(size_t length, size_t* buflen);

 private:
  void* m_data;
  size_t m_capacity;
  ByteWriter m_writer;
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PACKET_BYTES_H
