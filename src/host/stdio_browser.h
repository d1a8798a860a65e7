#ifndef HOST_STDIO_BROWSER_H
#define HOST_STDIO_BROWSER_H

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/line_codec.h"
#include "pp/browser.h"
#include "pp/lock.h"

namespace host {

// The page as the host plays it: every posted message is one line on
// `events`, every console value one line on `console` behind its level.
// Lines are written whole, whichever threads post at once.
//
// Events are written in batches: each poster encodes its line on its own,
// then queues it. The poster that finds nobody writing writes the queue,
// and goes on until the queue is dry, then flushes once; the others return
// at once. So events stay in the order each thread posted them, and every
// event is on `events` when the last post in progress returns.
class StdioBrowser : public pp::Browser {
 public:
  StdioBrowser(std::FILE* events, std::FILE* console) : events_(events), console_(console) {}

  void PostMessage(PP_Instance, const pp::Var& message) override {
    std::string line;
    const std::string& text = message.StringRef();
    if (message.is_string() && IsPlainOutputLine(text)) {
      // The usual event: copied once, line end included.
      line.reserve(text.size() + 1);
      line = text;
    } else {
      line = VarText(message);
    }
    line += '\n';
    std::unique_lock<std::mutex> guard(queue_lock_);
    // A page that stops reading makes posters wait rather than the queue grow without end.
    room_.wait(guard, [this] { return queued_bytes_ < kMaxQueuedBytes; });
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    if (writing_) return;
    writing_ = true;
    WriteUntilDry(guard);
    writing_ = false;
  }

  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    std::string line = std::string("[") + LevelName(level) + "] " + VarText(value);
    line += '\n';
    pp::AutoLock guard(console_lock_);
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fflush(console_);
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
  static constexpr size_t kMaxQueuedBytes = 32u << 20;

  // A string as its line; other values as JSON (the engine only posts strings).
  static std::string VarText(const pp::Var& value) {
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

  // Writes what is queued, without the lock, until nothing more comes; then
  // flushes. Entered and left with `guard` held.
  void WriteUntilDry(std::unique_lock<std::mutex>& guard) {
    std::vector<std::string> batch;
    for (;;) {
      if (queue_.empty()) {
        guard.unlock();
        std::fflush(events_);
        guard.lock();
        if (queue_.empty()) return;
      }
      batch.swap(queue_);
      queued_bytes_ = 0;
      room_.notify_all();
      guard.unlock();
      for (const std::string& line : batch) std::fwrite(line.data(), 1, line.size(), events_);
      batch.clear();
      guard.lock();
    }
  }

  std::FILE* const events_;
  std::FILE* const console_;

  std::mutex queue_lock_;
  std::condition_variable room_;
  std::vector<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;

  pp::Lock console_lock_;
};

}  // namespace host

#endif  // HOST_STDIO_BROWSER_H
