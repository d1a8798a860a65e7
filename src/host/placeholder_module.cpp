// Stands in for the plug-in's module until the controller lands: every string
// the page sends is echoed to the browser console at the LOG level, and
// nothing else happens. Remove this file when the plug-in defines
// pp::CreateModule.
#include "pp/console.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "pp/var.h"

namespace {

class PlaceholderInstance : public pp::Instance {
 public:
  explicit PlaceholderInstance(PP_Instance instance) : pp::Instance(instance) {}

  void HandleMessage(const pp::Var& message) override {
    pp::Module* module = pp::Module::Get();
    if (!message.is_string() || module == nullptr) return;
    const PPB_Console* console = static_cast<const PPB_Console*>(module->GetBrowserInterface(PPB_CONSOLE_INTERFACE));
    if (console != nullptr) console->Log(pp_instance(), PP_LOGLEVEL_LOG, message);
  }
};

class PlaceholderModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new PlaceholderInstance(instance); }
};

}  // namespace

namespace pp {

Module* CreateModule() { return new PlaceholderModule(); }

}  // namespace pp
