#ifndef KORVATH_BASE_CONV_H
#define KORVATH_BASE_CONV_H

#include <cstddef>
#include <cstring>
#include <string>

namespace korvath {

// The process-wide encoding of text on the wire ("CP936").
std::string getDefaultCharEncoding();
void setDefaultCharEncoding(const std::string& name);

// A text that cannot be converted comes back unchanged (up to its first NUL).
std::string convertToUTF8(const char* text, size_t len, const std::string& fromEncoding);
// Always text in toEncoding: each byte sequence that is not UTF-8 counts as U+FFFD, and each
// character toEncoding cannot hold becomes '?' (with an encoding the converter does not know,
// every character but ASCII does).
std::string convertFromUTF8(const char* text, const std::string& toEncoding);

inline std::string convertToUTF8(const char* text) {
  if (!text) text = "";
  return convertToUTF8(text, std::strlen(text), getDefaultCharEncoding());
}

inline std::string convertFromUTF8(const std::string& text) {
  return convertFromUTF8(text.c_str(), getDefaultCharEncoding());
}

}  // namespace korvath

#endif  // KORVATH_BASE_CONV_H
