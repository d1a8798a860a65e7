/*
 * Copies text one UTF-8 sequence at a time, stopping before the first that would overrun the
 * limit.
 */
#include "plugin/page/student_text.h"

#include <algorithm>

#include "plugin/encoders/utf8.h"

std::string StudentText(const std::string& text, size_t maxBytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(std::min(n, maxBytes));
  size_t i = 0;
  while (i < n) {
    size_t bad = 0;
    const size_t len = Utf8Sequence(p + i, n - i, &bad);
    const size_t takes = len ? len : sizeof(kUtf8Replacement) - 1;
    // out.size() never exceeds maxBytes, so this cannot wrap; with 2 bytes left, a 3-byte U+FFFD
    // ends the text.
    if (takes > maxBytes - out.size()) break;
    if (len) {
      out.append(text, i, len);
      i += len;
    } else {
      out += kUtf8Replacement;
      i += bad;
    }
  }
  return out;
}
