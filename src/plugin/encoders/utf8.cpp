/*
 * Checks UTF-8 one character at a time and repairs text with it. WellFormedUtf8 skips ASCII
 * itself, asks Utf8Sequence about the rest, and copies good stretches in bulk between
 * replacements.
 */
#include "plugin/encoders/utf8.h"

const char kUtf8Replacement[4] = "\xEF\xBF\xBD";

size_t Utf8Sequence(const unsigned char* p, size_t left, size_t* bad) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;  // no overlong forms
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  // k - 1 continuation bytes have passed, so on failure k bytes form the bad part. For E2 82 41
  // that is 2, and 41 is examined afresh as a new character.
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (k >= left || p[k] < min || p[k] > max) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

std::string WellFormedUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  size_t kept = 0, i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = Utf8Sequence(p + i, n - i, &bad);
    if (len) {
      i += len;
      continue;
    }
    if (out.empty()) out.reserve(n + 2);
    // kept marks the end of the last replaced part; everything from there to i is well formed.
    out.append(text, kept, i - kept).append(kUtf8Replacement);
    i += bad;
    kept = i;
  }
  // Each replacement moves kept past at least one byte, so 0 means none was made.
  if (kept == 0) return text;
  return out.append(text, kept, n - kept);
}
