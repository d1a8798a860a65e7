#include "plugin/controller/QLNaclLogger.h"

#include <cstdarg>
#include <cstdio>

#include "pp/console.h"
#include "pp/module.h"
#include "pp/var.h"

void ILogger::Log(std::string) {}

void ILogger::LogV(const char*, ...) {}

bool ILogger::IsLogActive() { return false; }

QLNaclLogger::QLNaclLogger(pp::Instance* instance, PP_Instance id)
    : m_instance(instance), m_instanceHandle(id), m_logActive(false) {}

void QLNaclLogger::Log(std::string text) {
  if (!m_logActive.load()) return;
  pp::Module* module = pp::Module::Get();
  if (module == nullptr) return;
  const PPB_Console* console = static_cast<const PPB_Console*>(module->GetBrowserInterface(PPB_CONSOLE_INTERFACE));
  if (console != nullptr) console->Log(m_instanceHandle.pp_instance(), PP_LOGLEVEL_LOG, pp::Var(text));
}

void QLNaclLogger::LogV(const char* format, ...) {
  if (!m_logActive.load() || format == nullptr) return;
  char buffer[kMaxFormattedLength];
  va_list args;
  va_start(args, format);
  // Longer output is cut; vsnprintf always terminates what it wrote.
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) return;
  Log(buffer);
}

bool QLNaclLogger::IsLogActive() { return m_logActive.load(); }

void QLNaclLogger::SetLogActive(bool active) { m_logActive.store(active); }
