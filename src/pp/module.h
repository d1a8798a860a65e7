#ifndef PP_MODULE_H
#define PP_MODULE_H

#include "pp/instance_handle.h"

namespace pp {

class Browser;
class Instance;

// The module: one per process, made by the plug-in's CreateModule and
// initialised by the browser, which then asks it for instances.
class Module {
 public:
  Module();
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module of the process, once the browser has initialised it; null
  // before.
  static Module* Get();

  // Called by the browser once, right after CreateModule: makes this the
  // module of the process, keeps `browser` and runs Init.
  bool InternalInit(Browser* browser);

  // The module's own start-up; the base accepts.
  virtual bool Init();

  // A new instance for the browser's number `instance`; owned by the browser.
  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  // A browser interface by name ("PPB_Console;1.0"), or null.
  const void* GetBrowserInterface(const char* interface_name) const;

  Browser* browser() const { return browser_; }

 private:
  Browser* browser_ = nullptr;
};

// Defined by the plug-in: makes its module. Called once by the browser.
Module* CreateModule();

}  // namespace pp

#endif  // PP_MODULE_H
