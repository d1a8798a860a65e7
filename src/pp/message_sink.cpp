#include "pp/message_sink.h"

namespace pp {

MessageSink::MessageSink(PP_Instance instance, Browser* browser)
    : instance_(instance), browser_(browser) {}

Browser* MessageSink::Acquire() {
  std::lock_guard<std::mutex> guard(lock_);
  if (browser_ != nullptr) ++in_flight_;
  return browser_;
}

void MessageSink::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  // Close waits for the calls it found on their way.
  if (--in_flight_ == 0 && browser_ == nullptr) drained_.notify_all();
}

bool MessageSink::Post(const Var& message, const MessageKey& key) {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  browser->PostKeyedMessage(instance_, message, key);
  Release();
  return true;
}

void MessageSink::Withdraw(uint32_t id) {
  Browser* browser = Acquire();
  if (browser == nullptr) return;
  browser->Withdraw(instance_, id);
  Release();
}

bool MessageSink::FallingBehind() {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  const bool behind = browser->FallingBehind(instance_);
  Release();
  return behind;
}

void MessageSink::Close() {
  std::unique_lock<std::mutex> guard(lock_);
  browser_ = nullptr;
  drained_.wait(guard, [this] { return in_flight_ == 0; });
}

}  // namespace pp
