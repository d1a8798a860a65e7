#ifndef PP_MESSAGE_SINK_H
#define PP_MESSAGE_SINK_H

#include <condition_variable>
#include <mutex>

#include "pp/instance_handle.h"
#include "pp/var.h"

namespace pp {

class Browser;

// The road from one instance to its page. Every instance owns one and hands
// out shares of it, so that threads can keep posting without holding the
// instance itself: once the instance is destroyed the sink is closed and
// later posts are dropped.
class MessageSink {
 public:
  MessageSink(PP_Instance instance, Browser* browser);
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  // Delivers `message` to the page; false when the sink is closed or has no
  // browser. Callable from any thread; posts from several threads do not
  // wait for one another's delivery.
  bool Post(const Var& message);

  // Drops every later post. When it returns, no post is in progress.
  void Close();

 private:
  // Guards browser_ and in_flight_ only; no delivery runs under it.
  std::mutex lock_;
  std::condition_variable drained_;
  const PP_Instance instance_;
  Browser* browser_;  // null once closed
  int in_flight_ = 0;
};

}  // namespace pp

#endif  // PP_MESSAGE_SINK_H
