#include "nc_korvath/base/conv.h"

#include <iconv.h>

#include <vector>

namespace korvath {

namespace {

std::string g_defaultCharEncoding = "CP936";

// Converts len bytes in one call; on any failure the input text is returned unchanged.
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

}  // namespace

std::string getDefaultCharEncoding() { return g_defaultCharEncoding; }

void setDefaultCharEncoding(const std::string& name) { g_defaultCharEncoding = name; }

std::string convertToUTF8(const char* text, size_t len, const std::string& fromEncoding) {
  if (!text) return std::string();
  return convert(text, len, fromEncoding.c_str(), "UTF-8");
}

std::string convertFromUTF8(const char* text, const std::string& toEncoding) {
  if (!text) return std::string();
  return convert(text, std::strlen(text), "UTF-8", toEncoding.c_str());
}

}  // namespace korvath
