#ifndef PLUGIN_QLNACLLOGGER_H
#define PLUGIN_QLNACLLOGGER_H

#include <atomic>
#include <string>

#include "pp/instance.h"
#include "pp/instance_handle.h"

// A log that writes to the browser console while it is switched on.
class ILogger {
 public:
  virtual void Log(std::string text);
  virtual void LogV(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual bool IsLogActive();

 protected:
  // Loggers are not deleted through this interface.
  ~ILogger() = default;
};

// The controller's console logger; switched on by the controller's Init and by the page
// command "activateLog". Nothing in the engine writes through it yet.
class QLNaclLogger final : public ILogger {
 public:
  // The longest text LogV writes, its terminator included.
  static constexpr int kMaxFormattedLength = 2000;

  QLNaclLogger(pp::Instance* instance, PP_Instance id);

  void Log(std::string text) override;
  void LogV(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  bool IsLogActive() override;
  void SetLogActive(bool active);

  pp::Instance* m_instance;
  pp::InstanceHandle m_instanceHandle;

 private:
  // Written on the main thread; a log call may come from any thread.
  std::atomic<bool> m_logActive;
};

#endif  // PLUGIN_QLNACLLOGGER_H
