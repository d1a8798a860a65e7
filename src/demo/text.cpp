/*
 * Cleans, converts and quotes text so that what comes out is well-formed UTF-8. Cp936ToUtf8 and
 * JsonQuote both rely on CleanUtf8, which walks the bytes and lets Utf8Length judge each position
 * it reaches. The functions share no state, and each conversion opens and closes its own
 * converter.
 */
#include "demo/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace demo {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF included).
size_t Utf8Length(const std::string& text, size_t at) {
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // Four first bytes narrow the range of the second byte; later bytes keep 80 to BF. ED A0 80
    // would be a surrogate: A0 is above 9F, so the result is 0.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
  }
  return length;
}

}  // namespace

std::string CleanUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += kReplacement;
      // Only one byte is skipped, so a good character right after a bad byte survives: E4 41 gives
      // U+FFFD and then A.
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string Cp936ToUtf8(const std::string& text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  iconv_t convert = iconv_open("UTF-8", "CP936");
  if (convert == reinterpret_cast<iconv_t>(-1)) return CleanUtf8(text);
  std::string out;
  std::vector<char> buffer(text.size() * 4 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char* put = buffer.data();
    size_t outLeft = buffer.size();
    const size_t done = iconv(convert, &in, &inLeft, &put, &outLeft);
    // iconv may fail after converting part of the input, so its output is taken before the result
    // is checked.
    out.append(buffer.data(), buffer.size() - outLeft);
    if (done == static_cast<size_t>(-1)) {
      // in and inLeft have already moved past what was converted, so a full buffer just needs
      // another round.
      if (errno == E2BIG) continue;
      // A byte that is not CP936 (or a character cut at the end): kept as it came.
      out += CleanUtf8(std::string(in, 1));
      ++in;
      --inLeft;
    }
  }
  iconv_close(convert);
  return CleanUtf8(out);
}

std::string JsonQuote(const std::string& text) {
  const std::string clean = CleanUtf8(text);
  std::string out = "\"";
  for (char c : clean) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // byte is unsigned, so the bytes of multi-byte characters, 80 and up, are copied
        // unchanged.
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace demo
