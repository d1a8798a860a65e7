#ifndef KORVATH_BASE_BLOB_H
#define KORVATH_BASE_BLOB_H

#include <cstddef>

#include <boost/shared_ptr.hpp>

namespace korvath {

// A shared byte buffer on the C heap (builders hand their malloc blocks to it). Growth is
// exact, without headroom. No lock: sharers must not change it while others read it.
class Blob {
 public:
  static boost::shared_ptr<Blob> create(size_t size, const void* data, size_t length);
  static boost::shared_ptr<Blob> create(const void* data, size_t length);

  ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // Returns the length in use afterwards; unchanged when the buffer cannot grow.
  size_t append(const void* data, size_t length);
  // Takes ownership of a malloc'ed buffer of n bytes, all in use.
  void assign(void* buffer, size_t n);
  void manage(void* buffer, size_t n);
  int set(size_t size, const void* data, size_t length);
  // Makes the first n bytes the ones in use, growing the buffer when it holds fewer (the
  // bytes past the old length are not set); false, unchanged, when it cannot grow.
  bool resize(size_t n);
  void zero();
  void clear();

  bool valid() const { return m_data != nullptr; }
  size_t size() const { return m_size; }
  size_t length() const { return m_length; }
  void* data() const { return m_data; }

  static const boost::shared_ptr<Blob> Null;

 private:
  Blob() : m_size(0), m_data(nullptr), m_length(0) {}
  bool grow(size_t size);

  size_t m_size;
  void* m_data;
  size_t m_length;
};

}  // namespace korvath

#endif  // KORVATH_BASE_BLOB_H
