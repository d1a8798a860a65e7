#include "nc_korvath/base/blob.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvath {

const boost::shared_ptr<Blob> Blob::Null;

boost::shared_ptr<Blob> Blob::create(size_t size, const void* data, size_t length) {
  boost::shared_ptr<Blob> blob(new Blob());
  int result = blob->set(size, data, length);
  // Asking for a capacity and not getting it is a failure; a mere length is not.
  if (size != 0 && result != 0) return boost::shared_ptr<Blob>();
  return blob;
}

boost::shared_ptr<Blob> Blob::create(const void* data, size_t length) { return create(0, data, length); }

Blob::~Blob() { clear(); }

int Blob::set(size_t size, const void* data, size_t length) {
  clear();
  size_t wanted = size != 0 ? size : length;
  if (wanted == 0) return 0;
  void* buffer = std::malloc(wanted);
  if (!buffer) return -1;
  m_data = buffer;
  m_size = wanted;
  if (length > m_size && !grow(length)) return -1;
  if (data && length > 0) {
    std::memcpy(m_data, data, length);
    m_length = length;
  }
  return 0;
}

bool Blob::grow(size_t size) {
  void* bigger = std::realloc(m_data, size);
  if (!bigger) return false;
  m_data = bigger;
  m_size = size;
  return true;
}

bool Blob::resize(size_t n) {
  if (n > m_size && !grow(n)) return false;
  m_length = n;
  return true;
}

size_t Blob::append(const void* data, size_t length) {
  if (length > SIZE_MAX - m_length) return m_length;
  size_t needed = m_length + length;
  if (needed > m_size) {
    // Appending a part of this very buffer: find it again after the buffer moves.
    uintptr_t base = reinterpret_cast<uintptr_t>(m_data);
    uintptr_t from = reinterpret_cast<uintptr_t>(data);
    bool inside = data && m_data && from >= base && from - base < m_size;
    size_t offset = inside ? static_cast<size_t>(from - base) : 0;
    if (!grow(needed)) return m_length;
    if (inside) data = static_cast<unsigned char*>(m_data) + offset;
  }
  if (data && length > 0) {
    std::memmove(static_cast<unsigned char*>(m_data) + m_length, data, length);
    m_length += length;
  }
  return m_length;
}

void Blob::assign(void* buffer, size_t n) {
  clear();
  if (!buffer) return;
  m_data = buffer;
  m_size = n;
  m_length = n;
}

void Blob::manage(void* buffer, size_t n) {
  // Like assign, but the buffer is only capacity: nothing of it is in use yet.
  clear();
  if (!buffer) return;
  m_data = buffer;
  m_size = n;
}

void Blob::zero() {
  if (m_data && m_size > 0) std::memset(m_data, 0, m_size);
}

void Blob::clear() {
  std::free(m_data);
  m_data = nullptr;
  m_size = 0;
  m_length = 0;
}

}  // namespace korvath
