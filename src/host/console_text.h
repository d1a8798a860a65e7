#ifndef HOST_CONSOLE_TEXT_H
#define HOST_CONSOLE_TEXT_H

#include <cstdio>
#include <string>

#include "host/line_codec.h"
#include "host/secret_mask.h"
#include "pp/console.h"
#include "pp/var.h"

namespace host {

inline const char* LevelName(PP_LogLevel level) {
  switch (level) {
    case PP_LOGLEVEL_TIP: return "TIP";
    case PP_LOGLEVEL_LOG: return "LOG";
    case PP_LOGLEVEL_WARNING: return "WARNING";
    case PP_LOGLEVEL_ERROR: return "ERROR";
  }
  return "LOG";
}

// A value as one line: a string as its line; other values as JSON (the engine only
// posts strings).
inline std::string VarText(const pp::Var& value) {
  if (value.is_string()) return EncodeOutputLine(value.StringRef());
  if (value.is_bool()) return value.AsBool() ? "true" : "false";
  if (value.is_int()) return std::to_string(value.AsInt());
  if (value.is_double()) {
    char number[32];
    std::snprintf(number, sizeof(number), "%.17g", value.AsDouble());
    return number;
  }
  return "null";
}

// A console value as its line: "[LEVEL] text", its secrets masked (a command's echo
// repeats whatever the command carries).
inline std::string ConsoleLine(PP_LogLevel level, const pp::Var& value) {
  const std::string head = std::string("[") + LevelName(level) + "] ";
  std::string masked;
  if (value.is_string() && MaskSecrets(value.StringRef(), &masked)) return head + EncodeOutputLine(masked);
  return head + VarText(value);
}

}  // namespace host

#endif  // HOST_CONSOLE_TEXT_H
