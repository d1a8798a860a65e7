#include "pp/message_sink.h"

#include "pp/browser.h"

namespace pp {

MessageSink::MessageSink(PP_Instance instance, Browser* browser)
    : instance_(instance), browser_(browser) {}

bool MessageSink::Post(const Var& message) {
  // The lock is held while the browser delivers, so Close cannot return
  // while a post is still on its way.
  AutoLock guard(lock_);
  if (browser_ == nullptr) return false;
  browser_->PostMessage(instance_, message);
  return true;
}

void MessageSink::Close() {
  AutoLock guard(lock_);
  browser_ = nullptr;
}

}  // namespace pp
