#ifndef HOST_STDIO_BROWSER_H
#define HOST_STDIO_BROWSER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "host/console_queue.h"
#include "host/console_text.h"
#include "host/event_queue.h"
#include "host/line_codec.h"
#include "host/line_writer.h"
#include "host/output_descriptor.h"
#include "pp/browser.h"

namespace host {

// The browser and its page as the host plays them: every posted message is
// one line on `events`, every console value one line on `console` behind its
// level. Lines are written whole, whichever threads post at once.
//
// Neither stream ever holds up a poster (see LineWriter): what the page has
// not read waits as in a browser's message queue (see EventQueue), and what
// nobody reads of the console is dropped beyond a bound (see ConsoleQueue).
class StdioBrowser : public pp::Browser {
 public:
  // A picture event is about 50 KB: a pipe of the usual 64 KiB holds one, and the host
  // would then wait for its reader line by line. What the pipe is handed is paced by its
  // reader (see ReaderPace): a slow page's pipe holds little, ahead of its answers, and a
  // page that reads as fast as it can gets up to this much at a time.
  static constexpr int kEventPipeBytes = 1 << 20;

  StdioBrowser(std::FILE* events, std::FILE* console)
      : events_(WidenPipe(events, kEventPipeBytes), kEventPipeBytes), console_(console) {}

  ~StdioBrowser() override { Finish(); }

  StdioBrowser(const StdioBrowser&) = delete;
  StdioBrowser& operator=(const StdioBrowser&) = delete;

  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    PostKeyedMessage(instance, message, pp::MessageKey());
  }

  void PostKeyedMessage(PP_Instance, const pp::Var& message, const pp::MessageKey& key) override {
    if (message.is_string() && IsPlainOutputLine(message.StringRef())) {
      events_.Post(message.StringRef(), key);
    } else {
      events_.Post(VarText(message), key);
    }
  }

  void Withdraw(PP_Instance, uint32_t id) override {
    events_.WithQueue([id](EventQueue& queue) { queue.Withdraw(id); });
  }

  bool FallingBehind(PP_Instance) override { return events_.queue().FallingBehind(); }

  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    console_.Post(ConsoleLine(level, value), ConsoleQueue::Key());
  }

  // A line of the host's own on the console, as it is.
  void Note(const std::string& text) { console_.Post(text, ConsoleQueue::Key()); }

  // Takes no more lines and writes out what waits. Once it has returned,
  // every message posted and every line logged before it is out.
  void Finish() {
    // The console's time counts from the end, not from when the page has read the events.
    console_.BeginEnd();
    events_.Finish();
    console_.Finish();
  }

  // What waits to be written, for tests.
  template <class F>
  auto WithEvents(F f) -> decltype(f(std::declval<EventQueue&>())) {
    return events_.WithQueue(f);
  }

 private:
  LineWriter<EventQueue> events_;
  LineWriter<ConsoleQueue> console_;
};

}  // namespace host

#endif  // HOST_STDIO_BROWSER_H
