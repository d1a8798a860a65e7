#include "nc_korvath/ctl32/UnpackBM.h"

#include <climits>
#include <cstring>

namespace {

// Writes `count` copies of the `unit` bytes at `from`, cut off at `room` bytes; returns the
// bytes written. The first copy is written once and then doubled from the output itself, so
// a run costs a few block copies whatever its unit.
size_t fillRun(const uint8_t* from, size_t unit, size_t count, uint8_t* dst, size_t room) {
  size_t total = unit * count;
  if (total > room) total = room;
  if (total == 0) return 0;
  if (unit == 1) {
    std::memset(dst, from[0], total);
    return total;
  }
  size_t done = unit < total ? unit : total;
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
      std::memcpy(dst + written, src + pos, take);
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
