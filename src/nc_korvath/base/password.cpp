/*
 * Scrambles a password into letters and back with a running sum, acc, and a key that rotates once
 * per byte. Both directions start from the length and the seed and feed each plain byte back into
 * acc, so they stay in step only when both values match.
 */
#include "nc_korvath/base/password.h"

#include <cstdint>
#include <cstring>

namespace korvath {

namespace {

// A rotation right by one bit within 16 bits.
uint32_t nextKey(uint32_t key) { return (key >> 1) | ((key & 1u) << 15); }

int clampLength(size_t n, int maxlen) {
  if (maxlen <= 0) return 0;
  if (n >= static_cast<size_t>(maxlen)) return maxlen - 1;
  return static_cast<int>(n);
}

}  // namespace

// With seed 1 and "A", acc starts at 1 + 10 + 1 = 12, b is 65 + 12 = 0x4D, and the output is "EN".
// in and out must not overlap, since two bytes are written for each byte read.
char* encryptPassword(int seed, const char* in, char* out, int maxlen) {
  if (!out) return out;
  if (maxlen <= 0) return out;
  int n = in ? clampLength(std::strlen(in), maxlen) : 0;
  uint32_t acc = static_cast<uint32_t>(n) + 10u + static_cast<uint32_t>(seed);
  uint32_t key = static_cast<uint32_t>(seed);
  for (int i = 0; i < n; ++i) {
    int8_t c = static_cast<int8_t>(in[i]);
    uint8_t b = static_cast<uint8_t>(c + static_cast<uint8_t>(acc));
    out[2 * i] = static_cast<char>(0x41 + (static_cast<int8_t>(b) >> 4));
    out[2 * i + 1] = static_cast<char>(0x41 + (b & 0x0F));
    key = nextKey(key);
    acc = acc + key + static_cast<uint32_t>(static_cast<int32_t>(c));
  }
  out[2 * n] = 0;
  return out;
}

char* decryptPassword(int seed, const char* in, char* out, int maxlen) {
  if (!out) return out;
  if (maxlen <= 0) return out;
  int n = in ? clampLength(std::strlen(in) / 2, maxlen) : 0;
  uint32_t acc = static_cast<uint32_t>(n) + 10u + static_cast<uint32_t>(seed);
  uint32_t key = static_cast<uint32_t>(seed);
  for (int i = 0; i < n; ++i) {
    uint32_t hi = static_cast<uint8_t>(in[2 * i]);
    uint32_t lo = static_cast<uint8_t>(in[2 * i + 1]);
    // 0x51 is the low byte of 0x41 * 16 + 0x41, so one subtraction removes both letter offsets.
    uint8_t v = static_cast<uint8_t>(hi * 16 + lo - 0x51);
    uint8_t c = static_cast<uint8_t>(v - static_cast<uint8_t>(acc));
    out[i] = static_cast<char>(c);
    key = nextKey(key);
    acc = acc + key + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  out[n] = 0;
  return out;
}

}  // namespace korvath
