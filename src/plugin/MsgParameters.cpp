#include "plugin/MsgParameters.h"

#include <climits>
#include <cstdlib>

std::string MsgParameters::extractParameter(std::string& text) {
  std::string::size_type search = 0;
  for (;;) {
    const std::string::size_type colon = text.find(kMessageArgumentSeparator, search);
    if (colon == std::string::npos) {
      std::string field;
      field.swap(text);
      return field;
    }
    if (colon == 0) {
      text.erase(0, 1);
      return std::string();
    }
    if (text[colon - 1] == '\\') {
      // The escaped colon now sits where the backslash was; go on after it.
      text.erase(colon - 1, 1);
      search = colon;
      continue;
    }
    std::string field = text.substr(0, colon);
    text.erase(0, colon + 1);
    return field;
  }
}

int MsgParameters::extractParameterAsInt(std::string& text) {
  const std::string::size_type colon = text.find(kMessageArgumentSeparator);
  if (colon == std::string::npos) {
    const int value = numberOf(text);
    text.clear();
    return value;
  }
  const int value = numberOf(text.substr(0, colon));
  text.erase(0, colon + 1);
  return value;
}

int MsgParameters::numberOf(const std::string& text) {
  // strtol stops at the first character that is not part of the number (an embedded NUL
  // included) and saturates instead of overflowing.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
