#ifndef HOST_STDIO_BROWSER_H
#define HOST_STDIO_BROWSER_H

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/event_queue.h"
#include "host/line_codec.h"
#include "pp/browser.h"
#include "pp/lock.h"

namespace host {

// The browser and its page as the host plays them: every posted message is
// one line on `events`, every console value one line on `console` behind its
// level. Lines are written whole, whichever threads post at once.
//
// Posting only queues the line (see EventQueue): one writer thread of the
// browser's own writes the queue out, in batches of one system call, as fast
// as the page reads. So a page that reads slowly never holds up a poster.
class StdioBrowser : public pp::Browser {
 public:
  StdioBrowser(std::FILE* events, std::FILE* console) : events_(events), console_(console) {
    // A stream with a descriptor is written through it, around the stream's buffer.
    std::fflush(events_);
    events_fd_ = fileno(events_);
    writer_ = std::thread([this] { WriteUntilFinished(); });
  }

  ~StdioBrowser() override { Finish(); }

  StdioBrowser(const StdioBrowser&) = delete;
  StdioBrowser& operator=(const StdioBrowser&) = delete;

  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    PostKeyedMessage(instance, message, pp::MessageKey());
  }

  void PostKeyedMessage(PP_Instance, const pp::Var& message, const pp::MessageKey& key) override {
    std::string line = message.is_string() && IsPlainOutputLine(message.StringRef()) ? message.StringRef()
                                                                                      : VarText(message);
    line += '\n';
    queue_.Push(std::move(line), key);
  }

  void Withdraw(PP_Instance, uint32_t id) override { queue_.Withdraw(id); }

  bool FallingBehind(PP_Instance) override { return queue_.FallingBehind(); }

  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    std::string line = std::string("[") + LevelName(level) + "] " + VarText(value);
    line += '\n';
    pp::AutoLock guard(console_lock_);
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fflush(console_);
  }

  // Takes no more messages, writes out what waits and stops the writer. Once it
  // has returned, every message posted before it is on `events`.
  void Finish() {
    queue_.Finish();
    if (writer_.joinable()) writer_.join();
  }

  // What waits to be written, for tests.
  EventQueue& queue() { return queue_; }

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
  // What one write takes at most: small, so that a withdrawal finds nearly
  // everything still waiting.
  static constexpr size_t kBatchBytes = 64u << 10;
  // The most pieces one write takes (the system's least limit).
  static constexpr size_t kMaxPieces = 1024;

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

  // The writer thread.
  void WriteUntilFinished() {
    std::vector<std::string> batch;
    while (queue_.Take(&batch, kBatchBytes)) {
      Write(batch);
      batch.clear();
    }
  }

  // The lines, in as few writes as the system takes. A stream without a
  // descriptor gets them through its buffer.
  void Write(const std::vector<std::string>& lines) {
    if (events_fd_ < 0) {
      for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), events_);
      std::fflush(events_);
      return;
    }
    size_t next = 0;
    while (next < lines.size()) {
      pieces_.clear();
      for (; next < lines.size() && pieces_.size() < kMaxPieces; ++next) {
        pieces_.push_back(iovec{const_cast<char*>(lines[next].data()), lines[next].size()});
      }
      WriteAll(pieces_.data(), pieces_.size());
    }
  }

  // Writes every piece, going on after a short write; a failed stream drops the rest.
  void WriteAll(iovec* pieces, size_t count) {
    while (count > 0) {
      const ssize_t put = writev(events_fd_, pieces, static_cast<int>(count));
      if (put < 0) {
        if (errno == EINTR) continue;
        return;
      }
      size_t done = static_cast<size_t>(put);
      while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
      }
      if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
      }
    }
  }

  std::FILE* const events_;
  std::FILE* const console_;
  int events_fd_ = -1;
  EventQueue queue_;
  // Used by the writer thread only.
  std::vector<iovec> pieces_;
  std::thread writer_;

  pp::Lock console_lock_;
};

}  // namespace host

#endif  // HOST_STDIO_BROWSER_H
