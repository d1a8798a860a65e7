#ifndef TESTS_SUPPORT_UTF8_CHECK_H
#define TESTS_SUPPORT_UTF8_CHECK_H

// Whether bytes are well-formed UTF-8, asked of the C library's converter rather than of
// the engine's own check: it refuses stray and cut-short bytes, overlong forms, encoded
// surrogates and anything above U+10FFFF.

#include <iconv.h>

#include <string>
#include <vector>

namespace utf8_check {

inline bool WellFormed(const std::string& text) {
  iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  std::vector<char> out(4 * text.size() + 4);
  char* inAt = &in[0];
  size_t inLeft = in.size();
  char* outAt = out.data();
  size_t outLeft = out.size();
  const size_t converted = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  iconv_close(converter);
  return converted != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace utf8_check

#endif  // TESTS_SUPPORT_UTF8_CHECK_H
