#ifndef HOST_STDIO_BROWSER_H
#define HOST_STDIO_BROWSER_H

#include <cstdio>
#include <string>

#include "host/line_codec.h"
#include "pp/browser.h"
#include "pp/lock.h"

namespace host {

// The page as the host plays it: every posted message is one line on
// `events`, every console value one line on `console` behind its level.
// Lines are written whole, whichever threads post at once.
class StdioBrowser : public pp::Browser {
 public:
  StdioBrowser(std::FILE* events, std::FILE* console) : events_(events), console_(console) {}

  void PostMessage(PP_Instance, const pp::Var& message) override { WriteLine(events_, VarText(message)); }

  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    WriteLine(console_, std::string("[") + LevelName(level) + "] " + VarText(value));
  }

  static const char* LevelName(PP_LogLevel level) {
    switch (level) {
      case PP_LOGLEVEL_TIP: return "TIP";
      case PP_LOGLEVEL_LOG: return "LOG";
      case PP_LOGLEVEL_WARNING: return "WARNING";
      case PP_LOGLEVEL_ERROR: return "ERROR";
    }
    return "LOG";
  }

 private:
  // A string as its line; other values as JSON (the engine only posts strings).
  static std::string VarText(const pp::Var& value) {
    if (value.is_string()) return EncodeOutputLine(value.AsString());
    if (value.is_bool()) return value.AsBool() ? "true" : "false";
    if (value.is_int()) return std::to_string(value.AsInt());
    if (value.is_double()) {
      char number[32];
      std::snprintf(number, sizeof(number), "%.17g", value.AsDouble());
      return number;
    }
    return "null";
  }

  void WriteLine(std::FILE* stream, std::string line) {
    line += '\n';
    pp::AutoLock guard(lock_);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }

  pp::Lock lock_;
  std::FILE* const events_;
  std::FILE* const console_;
};

}  // namespace host

#endif  // HOST_STDIO_BROWSER_H
