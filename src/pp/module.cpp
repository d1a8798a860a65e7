/*
 * Keeps a process-wide pointer to the module, set by InternalInit before Init runs, so that Init
 * can already use Get and browser().
 */
#include "pp/module.h"

#include <atomic>
#include <cstring>

#include "pp/console.h"

namespace pp {

namespace {

std::atomic<Module*> g_module{nullptr};

}  // namespace

Module::Module() = default;

Module::~Module() {
  Module* self = this;
  // Clears the pointer only if it still names this module; one initialised later stays.
  g_module.compare_exchange_strong(self, nullptr);
}

Module* Module::Get() { return g_module.load(); }

bool Module::InternalInit(Browser* browser) {
  browser_ = browser;
  g_module.store(this);
  return Init();
}

bool Module::Init() { return true; }

const void* Module::GetBrowserInterface(const char* interface_name) const {
  if (interface_name != nullptr && std::strcmp(interface_name, PPB_CONSOLE_INTERFACE) == 0) {
    return GetConsoleInterface();
  }
  return nullptr;
}

}  // namespace pp
