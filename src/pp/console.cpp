/*
 * Passes each console call to the current module's browser, looked up anew every time; without a
 * module or browser the value is dropped.
 */
#include "pp/console.h"

#include "pp/browser.h"
#include "pp/module.h"

namespace pp {

namespace {

void LogToBrowser(PP_Instance instance, PP_LogLevel level, const Var& value) {
  Module* module = Module::Get();
  if (module == nullptr || module->browser() == nullptr) return;
  module->browser()->Log(instance, level, value);
}

const PPB_Console kConsole = {&LogToBrowser};

}  // namespace

const PPB_Console* GetConsoleInterface() { return &kConsole; }

}  // namespace pp
