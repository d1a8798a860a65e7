/*
 * Lets threads post to one page through a browser pointer that can be withdrawn at any moment.
 * Each call uses the pointer only between Acquire and Release, which count it in in_flight_. Close
 * nulls the pointer first, then sleeps until the count is zero.
 */
#include "pp/message_sink.h"

#include <utility>

namespace pp {

MessageSink::MessageSink(PP_Instance instance, Browser* browser)
    : instance_(instance), browser_(browser) {}

Browser* MessageSink::Acquire() {
  // Counted before the pointer is read: in the other order, Close could store null and find a
  // count of 0 between the two steps, then return while this call goes on to use the browser.
  in_flight_.fetch_add(1);
  Browser* browser = browser_.load();
  // A refused call gives its count back here, so callers must not Release after null.
  if (browser == nullptr) Release();
  return browser;
}

void MessageSink::Release() {
  // Only a call that takes the count from 1 to 0 on a closed sink goes on to wake Close.
  if (in_flight_.fetch_sub(1) != 1 || browser_.load() != nullptr) return;
  // Close waits for the calls it found on their way; under the lock, so that it
  // cannot be between its test and its wait.
  { std::lock_guard<std::mutex> guard(lock_); }
  drained_.notify_all();
}

bool MessageSink::Post(const Var& message, const MessageKey& key) {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  browser->PostKeyedMessage(instance_, message, key);
  Release();
  return true;
}

bool MessageSink::PostText(std::string&& text, const MessageKey& key) {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  browser->PostKeyedText(instance_, std::move(text), key);
  Release();
  return true;
}

bool MessageSink::PostPicture(const Picture& picture, const MessageKey& key) {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  const bool taken = browser->PostPicture(instance_, picture, key);
  Release();
  return taken;
}

void MessageSink::Withdraw(uint32_t id) {
  Browser* browser = Acquire();
  if (browser == nullptr) return;
  browser->Withdraw(instance_, id);
  Release();
}

bool MessageSink::FallingBehind(uint32_t session) {
  Browser* browser = Acquire();
  if (browser == nullptr) return false;
  const bool behind = browser->FallingBehind(instance_) || (session != 0 && browser->SessionTooFast(instance_, session));
  Release();
  return behind;
}

void MessageSink::Close() {
  browser_.store(nullptr);
  std::unique_lock<std::mutex> guard(lock_);
  drained_.wait(guard, [this] { return in_flight_.load() == 0; });
}

}  // namespace pp
