#include "nc_korvath/base/conv.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <vector>

#include "plugin/encoders/utf8.h"

namespace korvath {

namespace {

std::string g_defaultCharEncoding = "CP936";

// Converts len bytes to UTF-8 in one call; on any failure the input text is returned unchanged.
std::string convert(const char* text, size_t len, const char* from, const char* to) {
  std::string unchanged(text, strnlen(text, len));
  std::vector<char> buf(6 * len + 2, '\0');

  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return unchanged;

  char* in = const_cast<char*>(text);
  size_t in_left = len;
  char* out = buf.data();
  size_t out_left = 6 * len;
  size_t result = iconv(cd, &in, &in_left, &out, &out_left);
  iconv_close(cd);

  if (result == static_cast<size_t>(-1)) return unchanged;
  return std::string(buf.data());
}

// The byte length of the well-formed UTF-8 character whose first byte is c.
size_t characterLength(unsigned char c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// Nothing but the target encoding leaves: the text is made well-formed UTF-8 first, and each
// character the target cannot hold (U+FFFD among them, for CP936) becomes '?'. Without a
// converter for the target only ASCII is certain to be understood, so every other character
// becomes '?'.
std::string convertFromWellFormed(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::string ascii;
    for (size_t i = 0; i < utf8.size(); i += characterLength(static_cast<unsigned char>(utf8[i])))
      ascii.push_back(static_cast<unsigned char>(utf8[i]) < 0x80 ? utf8[i] : '?');
    return ascii;
  }
  std::string out;
  std::vector<char> buf(4 * utf8.size() + 16);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  for (bool ended = false; !ended;) {
    char* next = buf.data();
    size_t outLeft = buf.size();
    size_t result;
    if (inLeft > 0) {
      result = iconv(cd, &in, &inLeft, &next, &outLeft);
    } else {
      // All taken: the target's shift state is ended, if it has one.
      result = iconv(cd, nullptr, nullptr, &next, &outLeft);
      ended = result != static_cast<size_t>(-1) || errno != E2BIG;
    }
    const int error = errno;
    out.append(buf.data(), next);
    if (result != static_cast<size_t>(-1) || error == E2BIG || inLeft == 0) continue;
    // A character the target has no form for: one '?' in its place.
    const size_t skip = std::min(characterLength(static_cast<unsigned char>(*in)), inLeft);
    in += skip;
    inLeft -= skip;
    out.push_back('?');
  }
  iconv_close(cd);
  return std::string(out.c_str());
}

}  // namespace

std::string getDefaultCharEncoding() { return g_defaultCharEncoding; }

void setDefaultCharEncoding(const std::string& name) { g_defaultCharEncoding = name; }

std::string convertToUTF8(const char* text, size_t len, const std::string& fromEncoding) {
  if (!text) return std::string();
  return convert(text, len, fromEncoding.c_str(), "UTF-8");
}

std::string convertFromUTF8(const char* text, const std::string& toEncoding) {
  if (!text) return std::string();
  return convertFromWellFormed(WellFormedUtf8(text), toEncoding.c_str());
}

}  // namespace korvath
