#ifndef HOST_STDIO_BROWSER_H
#define HOST_STDIO_BROWSER_H

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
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
// A poster that finds nobody writing writes its own line, straight from the
// message, then whatever others queued meanwhile, until the queue is dry;
// posters that find somebody writing queue a copy of their line (made
// outside the lock) and return at once. So events stay in the order each thread posted them, and every
// event is on `events` when the last post in progress returns. Lines go out
// with one system call a batch, and the strings of written lines are kept
// for the next lines to be queued.
class StdioBrowser : public pp::Browser {
 public:
  StdioBrowser(std::FILE* events, std::FILE* console) : events_(events), console_(console) {
    // A stream with a descriptor is written through it, around the stream's buffer.
    std::fflush(events_);
    events_fd_ = fileno(events_);
  }

  void PostMessage(PP_Instance, const pp::Var& message) override {
    std::string encoded;
    const std::string* text = &message.StringRef();
    if (!message.is_string() || !IsPlainOutputLine(*text)) {
      encoded = VarText(message);
      text = &encoded;
    }
    std::unique_lock<std::mutex> guard(queue_lock_);
    std::string line;
    if (writing_) {
      // Copied outside the lock, into a kept string where there is one.
      if (!spares_.empty()) {
        line.swap(spares_.back());
        spares_.pop_back();
      }
      guard.unlock();
      line.reserve(text->size() + 1);
      line.assign(*text);
      line += '\n';
      guard.lock();
      // A page that stops reading makes posters wait rather than the queue grow without end.
      room_.wait(guard, [this] { return queued_bytes_ < kMaxQueuedBytes || !writing_; });
      if (writing_) {
        queued_bytes_ += line.size();
        queue_.push_back(std::move(line));
        return;
      }
      // The writer has finished meanwhile: this poster writes its line itself.
    }
    writing_ = true;
    guard.unlock();
    if (line.empty()) {
      const std::string* own[1] = {text};
      WriteLines(own, 1);
    } else {
      const std::string* own[1] = {&line};
      WriteQueued(own, 1);
    }
    guard.lock();
    WriteUntilDry(guard);
    writing_ = false;
    room_.notify_all();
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
  // Strings of written lines kept for reuse, and the largest one kept.
  static constexpr size_t kMaxSpares = 64;
  static constexpr size_t kMaxSpareBytes = 1u << 20;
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

  // Writes what is queued, without the lock, until nothing more comes; then
  // flushes. Entered and left with `guard` held.
  void WriteUntilDry(std::unique_lock<std::mutex>& guard) {
    std::vector<std::string>& batch = batch_;
    std::vector<const std::string*>& lines = lines_;
    for (;;) {
      if (queue_.empty()) {
        if (events_fd_ >= 0) return;
        guard.unlock();
        std::fflush(events_);
        guard.lock();
        if (queue_.empty()) return;
      }
      batch.swap(queue_);
      queued_bytes_ = 0;
      room_.notify_all();
      guard.unlock();
      lines.clear();
      for (const std::string& line : batch) lines.push_back(&line);
      WriteQueued(lines.data(), lines.size());
      for (std::string& line : batch) line.clear();
      guard.lock();
      for (std::string& line : batch) {
        if (spares_.size() >= kMaxSpares) break;
        if (line.capacity() <= kMaxSpareBytes) spares_.push_back(std::move(line));
      }
      guard.unlock();
      batch.clear();  // what was not kept is freed outside the lock; the vector's room stays
      guard.lock();
    }
  }

  // Queued lines carry their line end.
  void WriteQueued(const std::string* const* lines, size_t count) { Write(lines, count, false); }
  void WriteLines(const std::string* const* texts, size_t count) { Write(texts, count, true); }

  // The texts, each followed by a line end when `ends`, in as few writes as
  // the system takes. A stream without a descriptor gets them through its buffer.
  void Write(const std::string* const* texts, size_t count, bool ends) {
    static const char kEnd = '\n';
    if (events_fd_ < 0) {
      for (size_t i = 0; i < count; ++i) {
        std::fwrite(texts[i]->data(), 1, texts[i]->size(), events_);
        if (ends) std::fputc(kEnd, events_);
      }
      return;
    }
    std::vector<iovec>& pieces = pieces_;
    size_t next = 0;
    while (next < count) {
      pieces.clear();
      for (; next < count && pieces.size() + 2 <= kMaxPieces; ++next) {
        pieces.push_back(iovec{const_cast<char*>(texts[next]->data()), texts[next]->size()});
        if (ends) pieces.push_back(iovec{const_cast<char*>(&kEnd), 1});
      }
      WriteAll(pieces.data(), pieces.size());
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

  std::mutex queue_lock_;
  std::condition_variable room_;
  int events_fd_ = -1;
  std::vector<std::string> queue_;
  std::vector<std::string> spares_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  // Used only by the poster that set writing_, and kept from one batch to the next.
  std::vector<std::string> batch_;
  std::vector<const std::string*> lines_;
  std::vector<iovec> pieces_;

  pp::Lock console_lock_;
};

}  // namespace host

#endif  // HOST_STDIO_BROWSER_H
