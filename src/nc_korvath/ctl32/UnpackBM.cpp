#include "nc_korvath/ctl32/UnpackBM.h"

#include <climits>
#include <cstring>

namespace {

// Copies what still fits; false once the output is full.
bool put(const uint8_t* from, size_t n, uint8_t* dst, size_t dstLen, size_t& written) {
  size_t room = dstLen - written;
  size_t take = n < room ? n : room;
  if (take) std::memcpy(dst + written, from, take);
  written += take;
  return take == n && written < dstLen;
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
  if (dstLen == 0) return 0;
  while (pos < srcLen) {
    const uint8_t code = src[pos++];
    if (code == 0) break;
    if (code < 0x80) {
      if (code > srcLen - pos) break;  // literals cut off by the end of the source
      bool room = put(src + pos, code, dst, dstLen, written);
      pos += code;
      if (!room) break;
      continue;
    }
    if (unit > srcLen - pos) break;  // unit cut off by the end of the source
    bool room = true;
    for (unsigned repeat = code - 0x80u; repeat > 0 && room && unit > 0; --repeat)
      room = put(src + pos, unit, dst, dstLen, written);
    pos += unit;
    if (!room) break;
  }
  return static_cast<int>(written);
}
