#include "plugin/controller/MsgParameters.h"
#include "nc_korvath/base/stringutils.h"

#include <climits>
#include <cstdlib>

std::string MsgParameters::extractParameter(std::string& text) {
  // One pass over the text, so that a field made of many escaped colons costs no more than
  // its length.
  std::string field;
  std::string::size_type from = 0;
  for (;;) {
    const std::string::size_type colon = text.find(kMessageArgumentSeparator, from);
    if (colon == std::string::npos) {
      field.append(text, from, std::string::npos);
      text.clear();
      return field;
    }
    if (colon > 0 && text[colon - 1] == '\\') {
      // "\:" is a colon of the field; the backslash is dropped.
      field.append(text, from, colon - 1 - from);
      field += kMessageArgumentSeparator;
      from = colon + 1;
      continue;
    }
    field.append(text, from, colon - from);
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
  // Stops at the first character that is not part of the number (an embedded NUL included).
  return korvath::clampedAtoi(text);
}
