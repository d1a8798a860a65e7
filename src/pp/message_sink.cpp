#include "pp/message_sink.h"

#include "pp/browser.h"

namespace pp {

MessageSink::MessageSink(PP_Instance instance, Browser* browser)
    : instance_(instance), browser_(browser) {}

bool MessageSink::Post(const Var& message) {
  Browser* browser;
  {
    std::lock_guard<std::mutex> guard(lock_);
    browser = browser_;
    if (browser == nullptr) return false;
    ++in_flight_;
  }
  browser->PostMessage(instance_, message);
  std::lock_guard<std::mutex> guard(lock_);
  // Close waits for the posts it found on their way.
  if (--in_flight_ == 0 && browser_ == nullptr) drained_.notify_all();
  return true;
}

void MessageSink::Close() {
  std::unique_lock<std::mutex> guard(lock_);
  browser_ = nullptr;
  drained_.wait(guard, [this] { return in_flight_ == 0; });
}

}  // namespace pp
