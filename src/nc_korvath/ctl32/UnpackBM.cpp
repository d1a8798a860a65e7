#include "nc_korvath/ctl32/UnpackBM.h"

#include <climits>
#include <cstring>

namespace {

// A word holding the unit of 2, 4 or 8 bytes at `from` as many times as it fits: stored,
// it gives the unit's bytes in order on any byte order, as all its parts are equal.
uint64_t unitWord(const uint8_t* from, size_t unit) {
  if (unit == 2) {
    uint16_t u;
    std::memcpy(&u, from, 2);
    return u * 0x0001000100010001ull;
  }
  if (unit == 4) {
    uint32_t u;
    std::memcpy(&u, from, 4);
    return u * 0x0000000100000001ull;
  }
  uint64_t u;
  std::memcpy(&u, from, 8);
  return u;
}

// Writes `count` copies of the `unit` bytes at `from`, cut off at `room` bytes; returns the
// bytes written. Short runs go unit by unit; long ones a word, or a doubling block, at a
// time.
size_t fillRun(const uint8_t* from, size_t unit, size_t count, uint8_t* dst, size_t room) {
  size_t total = unit * count;
  if (total > room) total = room;
  if (total == 0) return 0;  // also a unit of no bytes
  size_t done = 0;
  if (total <= 16) {
    for (; total - done >= unit; done += unit)
      for (size_t b = 0; b < unit; ++b) dst[done + b] = from[b];
    for (size_t b = 0; done < total; ++b) dst[done++] = from[b];
    return total;
  }
  if (unit == 1) {
    std::memset(dst, from[0], total);
    return total;
  }
  if (unit == 2 || unit == 4 || unit == 8) {
    const uint64_t word = unitWord(from, unit);
    for (; total - done >= 8; done += 8) std::memcpy(dst + done, &word, 8);
    uint8_t bytes[8];
    std::memcpy(bytes, &word, 8);
    for (size_t b = 0; done < total; ++b) dst[done++] = bytes[b];
    return total;
  }
  done = unit < total ? unit : total;
  std::memcpy(dst, from, done);
  // dst[0, done) holds whole units, so appending a copy of it keeps the pattern.
  while (done < total) {
    const size_t n = done < total - done ? done : total - done;
    std::memcpy(dst + done, dst, n);
    done += n;
  }
  return total;
}

}  // namespace

int UnpackBM(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  if (!src) srcLen = 0;
  if (!dst) dstLen = 0;
  if (dstLen > static_cast<size_t>(INT_MAX)) dstLen = static_cast<size_t>(INT_MAX);

  size_t pos = 0;
  size_t unit = 1;
  if (srcLen >= 1 && src[0] == 0x80) {
    if (srcLen < 2) return 0;
    unit = src[1];
    pos = 2;
  }

  size_t written = 0;
  while (written < dstLen && pos < srcLen) {
    const uint8_t code = src[pos++];
    if (code == 0) break;
    if (code < 0x80) {
      if (code > srcLen - pos) break;  // literals cut off by the end of the source
      const size_t room = dstLen - written;
      const size_t take = code < room ? code : room;
      if (take <= 16) {
        for (size_t i = 0; i < take; ++i) dst[written + i] = src[pos + i];
      } else {
        std::memcpy(dst + written, src + pos, take);
      }
      written += take;
      pos += code;
      continue;
    }
    if (unit > srcLen - pos) break;  // unit cut off by the end of the source
    written += fillRun(src + pos, unit, code - 0x80u, dst + written, dstLen - written);
    pos += unit;
  }
  return static_cast<int>(written);
}
