/*
 * Implements bounds-checked, little-endian access to raw packet memory and the heap block that
 * packets are built in. A builder writes through PacketBuffer's writer, which refuses whatever
 * does not fit, and then calls release() to take the block. Reader and writer point at memory they
 * do not own; PacketBuffer frees the block unless it was released.
 */
#include "nc_korvath/protocol/packet_bytes.h"

#include <cstdlib>
#include <cstring>

namespace korvath {

std::string ByteReader::text(size_t offset, size_t max) const {
  if (offset >= m_length) return std::string();
  size_t end = offset;
  // max is compared with the bytes left, so offset + max cannot wrap: at offset 6 of 10 bytes, max
  // 32 gives limit 10.
  size_t limit = (max < m_length - offset) ? offset + max : m_length;
  while (end < limit && m_data[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(m_data + offset), end - offset);
}

size_t ByteReader::textEnd(size_t offset) const {
  if (offset >= m_length) return m_length;
  const void* nul = std::memchr(m_data + offset, 0, m_length - offset);
  if (!nul) return m_length;
  return static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_data) + 1;
}

bool ByteWriter::u8(size_t offset, uint32_t value) {
  if (!fits(offset, 1)) return false;
  m_data[offset] = static_cast<uint8_t>(value);
  return true;
}

bool ByteWriter::u16(size_t offset, uint32_t value) {
  if (!fits(offset, 2)) return false;
  m_data[offset] = static_cast<uint8_t>(value);
  m_data[offset + 1] = static_cast<uint8_t>(value >> 8);
  return true;
}

bool ByteWriter::u32(size_t offset, uint32_t value) {
  if (!fits(offset, 4)) return false;
  for (int i = 0; i < 4; ++i) m_data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

bool ByteWriter::bytes(size_t offset, const void* src, size_t n) {
  if (!fits(offset, n)) return false;
  if (n) std::memcpy(m_data + offset, src, n);
  return true;
}

bool ByteWriter::text(size_t offset, const std::string& s) {
  if (!fits(offset, s.size() + 1)) return false;
  std::memcpy(m_data + offset, s.c_str(), s.size() + 1);
  return true;
}

// A capacity of 0 still allocates one byte, so valid() keeps meaning that allocation succeeded.
// The initialisers rely on the members' declaration order.
PacketBuffer::PacketBuffer(size_t capacity)
    : m_data(std::calloc(capacity ? capacity : 1, 1)),
      m_capacity(m_data ? capacity : 0),
      m_writer(m_data, m_capacity) {}

PacketBuffer::~PacketBuffer() { std::free(m_data); }

void* PacketBuffer::release(size_t length, size_t* buflen) {
  void* out = m_data;
  m_data = nullptr;
  if (buflen) *buflen = out ? (length < m_capacity ? length : m_capacity) : 0;
  // Later writes through writer() then fail instead of reaching the caller's block.
  m_writer = ByteWriter(nullptr, 0);
  return out;
}

}  // namespace korvath
