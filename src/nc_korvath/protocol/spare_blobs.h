#ifndef KORVATH_PROTOCOL_SPARE_BLOBS_H
#define KORVATH_PROTOCOL_SPARE_BLOBS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"

namespace korvath {

// Blobs one thread keeps to use again once nobody else holds them, so that the buffers
// of a class's thumbnails are filled in blocks that are already there, and warm in the
// thread's cache, rather than in new ones. A pool belongs to one thread (declare it
// thread_local); the blobs it hands out may go to any thread and come back by being let go.
class SpareBlobs {
 public:
  // Keeps at most `count` blobs, none larger than `maxBytes`.
  SpareBlobs(size_t count, size_t maxBytes) : m_count(count), m_maxBytes(maxBytes) {}
  SpareBlobs(const SpareBlobs&) = delete;
  SpareBlobs& operator=(const SpareBlobs&) = delete;

  // A blob nobody else holds with its first `n` bytes in use (not set), or an empty
  // pointer without memory. A kept blob is taken only when its buffer is no larger
  // than `most` bytes.
  boost::shared_ptr<Blob> take(size_t n, size_t most = SIZE_MAX);

 private:
  const size_t m_count;
  const size_t m_maxBytes;
  std::vector<boost::shared_ptr<Blob> > m_blobs;
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_SPARE_BLOBS_H
