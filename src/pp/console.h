#ifndef PP_CONSOLE_H
#define PP_CONSOLE_H

#include "pp/instance_handle.h"
#include "pp/var.h"

// Levels of the browser console.
enum PP_LogLevel {
  PP_LOGLEVEL_TIP = 0,
  PP_LOGLEVEL_LOG = 1,
  PP_LOGLEVEL_WARNING = 2,
  PP_LOGLEVEL_ERROR = 3,
};

// The name under which Module::GetBrowserInterface hands out the console.
#define PPB_CONSOLE_INTERFACE "PPB_Console;1.0"

// The console interface: writes a value to the browser console of the page
// that holds `instance`. Callable from any thread.
struct PPB_Console {
  void (*Log)(PP_Instance instance, PP_LogLevel level, const pp::Var& value);
};

namespace pp {

// The one console interface of the process.
const PPB_Console* GetConsoleInterface();

}  // namespace pp

#endif  // PP_CONSOLE_H
