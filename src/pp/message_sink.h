#ifndef PP_MESSAGE_SINK_H
#define PP_MESSAGE_SINK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "pp/browser.h"
#include "pp/instance_handle.h"
#include "pp/var.h"

namespace pp {

// The road from one instance to its page. Every instance owns one and hands
// out shares of it, so that threads can keep posting without holding the
// instance itself: once the instance is destroyed the sink is closed and
// later posts are dropped.
class MessageSink {
 public:
  MessageSink(PP_Instance instance, Browser* browser);
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  // Delivers `message` to the page's queue; false when the sink is closed or
  // has no browser. Callable from any thread; posts from several threads do
  // not wait for one another's delivery.
  bool Post(const Var& message, const MessageKey& key = MessageKey());
  // The same for a string, taken over (see Browser::PostKeyedText).
  bool PostText(std::string&& text, const MessageKey& key);

  // A picture as its bytes (see Browser::PostPicture); false when the sink is closed or
  // the browser takes pictures only as event texts.
  bool PostPicture(const Picture& picture, const MessageKey& key);

  // Drops what waits to be read about `id` (see Browser::Withdraw).
  void Withdraw(uint32_t id);
  // True while the page has fallen behind, or `session` sends faster than it takes (see
  // Browser::FallingBehind, Browser::SessionTooFast).
  bool FallingBehind(uint32_t session = 0);

  // Drops every later post. When it returns, no post is in progress.
  void Close();

 private:
  // The browser while the sink is open, counted as in use until Release.
  Browser* Acquire();
  void Release();

  // Posts from many threads at once take no lock: only Close waits, on drained_.
  std::mutex lock_;
  std::condition_variable drained_;
  const PP_Instance instance_;
  std::atomic<Browser*> browser_;  // null once closed
  std::atomic<int> in_flight_{0};
};

}  // namespace pp

#endif  // PP_MESSAGE_SINK_H
