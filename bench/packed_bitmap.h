#ifndef BENCH_PACKED_BITMAP_H
#define BENCH_PACKED_BITMAP_H

// A 160 x 120 16-bit thumbnail as a student sends it (run-length packed in 2-byte
// units, by the tests' packer); the plain unpacker is in bench/plain_thumbnail.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/plain_thumbnail.h"
#include "tests/encrypt/sample_data.h"
#include "tests/support/bitmap_packer.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

const unsigned kThumbWidth = 160;
const unsigned kThumbHeight = 120;

// The pixels of the thumbnail (rows of 320 bytes: no padding at this width).
inline const Bytes& thumbnailPixels() {
  static const Bytes pixels = sample::screen565(kThumbWidth, kThumbHeight, 7);
  return pixels;
}

// The packed bitmap alone, and the whole 0x9B reply that carries it.
inline const Bytes& packedThumbnail() {
  static const Bytes packed = support::packBitmap(thumbnailPixels(), 2);
  return packed;
}

inline const Bytes& thumbnailReply() {
  static const Bytes reply = [] {
    Bytes p(14, 0);
    p[0] = 0x9B;
    p[6] = static_cast<uint8_t>(kThumbWidth);
    p[7] = static_cast<uint8_t>(kThumbWidth >> 8);
    p[8] = static_cast<uint8_t>(kThumbHeight);
    p[9] = static_cast<uint8_t>(kThumbHeight >> 8);
    p[12] = 16;
    p.insert(p.end(), packedThumbnail().begin(), packedThumbnail().end());
    return p;
  }();
  return reply;
}

}  // namespace bench

#endif  // BENCH_PACKED_BITMAP_H
