#ifndef PLUGIN_MSGPARAMETERS_H
#define PLUGIN_MSGPARAMETERS_H

#include <string>

// Splits a page command text into its ':'-separated fields.
class MsgParameters {
 public:
  static constexpr char kMessageArgumentSeparator = ':';

  // Takes the first field off `text` and returns it; `text` keeps what follows the colon.
  // "\:" stands for a colon inside the field (the backslash is dropped); a backslash
  // anywhere else stays.
  static std::string extractParameter(std::string& text);

  // Takes the first field off `text` and returns its number (see numberOf); no escapes.
  static int extractParameterAsInt(std::string& text);

  // The number at the front of `text`: leading white space, an optional sign and decimal
  // digits up to the first other character; 0 without digits. Values beyond the int range
  // are clamped to it.
  static int numberOf(const std::string& text);
};

#endif  // PLUGIN_MSGPARAMETERS_H
