#ifndef PP_MESSAGE_LOOP_H
#define PP_MESSAGE_LOOP_H

#include <cstdint>
#include <memory>

#include "pp/completion_callback.h"
#include "pp/instance_handle.h"

namespace pp {

namespace internal {
class LoopCore;
}

// The work queue of one thread (see SimpleThread). Copies name the same
// loop. Work runs one item at a time on the loop's thread, immediate work
// first in first out, delayed work once its delay has passed; socket calls
// issued on that thread complete there too.
class MessageLoop {
 public:
  // A null loop: posting to it fails.
  MessageLoop();
  // A new loop, to be run by a thread.
  explicit MessageLoop(const InstanceHandle& instance);

  // The loop the calling thread runs, or a null loop.
  static MessageLoop GetCurrent();

  bool is_null() const { return core_ == nullptr; }

  // Queues `callback`; the loop's thread runs it with PP_OK, never on the
  // caller's stack, even when the caller is that thread, once `delay_ms`
  // have passed (0: after the work queued before it). Only non-blocking
  // callbacks are taken. Callable from any thread. PP_OK, or
  // PP_ERROR_FAILED once the loop has quit (the callback is then never run;
  // work still waiting for its delay when the loop quits never runs either).
  int32_t PostWork(const CompletionCallback& callback, int64_t delay_ms = 0);
  // As PostWork with a delay of at least 1 ms, for work that may turn out not to be needed:
  // a key for CancelWork, or 0 when nothing was posted.
  uint64_t PostCancelableWork(const CompletionCallback& callback, int64_t delay_ms);
  // The work posted under `key` does not run, unless it has run already; it is let go of
  // at once. Callable from any thread.
  void CancelWork(uint64_t key);

  friend bool operator==(const MessageLoop& a, const MessageLoop& b) { return a.core_ == b.core_; }
  friend bool operator!=(const MessageLoop& a, const MessageLoop& b) { return a.core_ != b.core_; }

 private:
  friend class SimpleThread;

  explicit MessageLoop(std::shared_ptr<internal::LoopCore> core);

  std::shared_ptr<internal::LoopCore> core_;
};

}  // namespace pp

#endif  // PP_MESSAGE_LOOP_H
