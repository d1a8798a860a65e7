#ifndef PP_BROWSER_H
#define PP_BROWSER_H

#include "pp/console.h"
#include "pp/instance_handle.h"
#include "pp/var.h"

namespace pp {

// The side of the platform that hosts the module: where posted messages and
// console output go. The host program implements it and hands it to the
// module once (Module::InternalInit). Both operations are called from any
// thread, also at the same time, and must deliver each call whole without
// calling back into the module. The browser must outlive every instance and
// the module.
class Browser {
 public:
  virtual ~Browser() = default;

  virtual void PostMessage(PP_Instance instance, const Var& message) = 0;
  virtual void Log(PP_Instance instance, PP_LogLevel level, const Var& value) = 0;
};

}  // namespace pp

#endif  // PP_BROWSER_H
