#ifndef BENCH_PLAIN_THUMBNAIL_H
#define BENCH_PLAIN_THUMBNAIL_H

// What a plain console does with a 16-bit thumbnail, written from the
// protocol and from nothing of the engine: the run-length unpacking, the
// Base64 and the event text. Shared by the benchmarks' references.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

// The plain unpacker: literals copied, a run written unit by unit. The bytes written.
inline size_t plainUnpack(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  size_t pos = 0, unit = 1, out = 0;
  if (srcLen >= 2 && src[0] == 0x80) {
    unit = src[1];
    pos = 2;
  }
  while (pos < srcLen) {
    const uint8_t c = src[pos++];
    if (c == 0) break;
    if (c < 0x80) {
      if (c > srcLen - pos || c > dstLen - out) break;
      std::memcpy(dst + out, src + pos, c);
      out += c;
      pos += c;
      continue;
    }
    if (unit > srcLen - pos) break;
    for (unsigned r = c - 0x80u; r > 0 && unit <= dstLen - out; --r) {
      for (size_t b = 0; b < unit; ++b) dst[out++] = src[pos + b];
    }
    pos += unit;
  }
  return out;
}

// Base64 appended straight to the text.
inline void appendPlainBase64(std::string& out, const uint8_t* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4);
  char* o = &out[at];
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < n) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(p[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

// The thumbnail event of session `id` appended to `out`, without a line end.
inline void appendPlainThumbnailEvent(std::string& out, int id, unsigned width, unsigned height, const uint8_t* image,
                                      size_t n) {
  char head[96];
  const int headLength = std::snprintf(
      head, sizeof head, "{\"NC\":\"6\",\"ID\":\"%d\",\"width\":\"%u\",\"height\":\"%u\",\"Data\":\"", id, width, height);
  out.reserve(out.size() + static_cast<size_t>(headLength) + (n + 2) / 3 * 4 + 3);
  out.append(head, static_cast<size_t>(headLength));
  appendPlainBase64(out, image, n);
  out += "\"}";
}

}  // namespace bench

#endif  // BENCH_PLAIN_THUMBNAIL_H
