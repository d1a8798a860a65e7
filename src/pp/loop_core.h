#ifndef PP_LOOP_CORE_H
#define PP_LOOP_CORE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "pp/completion_callback.h"
#include "pp/lock.h"

namespace pp {
namespace internal {

// Waits on a loop for a file descriptor to become readable. Both calls come
// on the loop's thread, without any loop lock held.
class LoopWatcher {
 public:
  virtual void OnReadable(uint64_t watch_id) = 0;
  // The loop has ended while the watch was still set: it will never fire.
  virtual void OnLoopEnded(uint64_t watch_id) = 0;

 protected:
  ~LoopWatcher() = default;
};

// The machinery behind a message loop: a first-in first-out queue of work
// and a set of one-shot readability watches, served by one thread that
// waits on both with epoll.
class LoopCore : public std::enable_shared_from_this<LoopCore> {
 public:
  // Null when the system refuses the descriptors.
  static std::shared_ptr<LoopCore> Create();
  ~LoopCore();
  LoopCore(const LoopCore&) = delete;
  LoopCore& operator=(const LoopCore&) = delete;

  // The loop being run by the calling thread, or null.
  static LoopCore* Current();

  // Queues `callback` to be run with `result`, never on the caller's stack.
  // False, with the callback dropped, once the loop quits. Any thread.
  bool Post(CompletionCallback callback, int32_t result);

  // The loop ends after the work queued before this. Any thread.
  void PostQuit();

  // Serves the loop on the calling thread until the quit.
  void Run();

  // Watches `fd` until it is readable, once. 0 when the loop has ended or
  // the watch cannot be set.
  uint64_t AddWatch(int fd, std::weak_ptr<LoopWatcher> watcher);
  // Arms a watch again after it fired.
  bool Rearm(uint64_t watch_id, int fd);
  // Forgets a watch; call before `fd` is closed.
  void RemoveWatch(uint64_t watch_id, int fd);

 private:
  struct Work {
    CompletionCallback callback;
    int32_t result;
    bool quit;
  };

  LoopCore(int epoll_fd, int wake_fd);

  bool RunQueuedWork();  // true when the quit was reached
  bool HasQueuedWork();
  void DispatchReadable(uint64_t watch_id);
  void End();
  void Wake();
  void DrainWake();

  const int epoll_fd_;
  const int wake_fd_;

  Lock lock_;
  std::deque<Work> queue_;
  std::map<uint64_t, std::weak_ptr<LoopWatcher>> watches_;
  uint64_t next_watch_id_ = 1;
  bool quit_posted_ = false;
  bool ended_ = false;
};

}  // namespace internal
}  // namespace pp

#endif  // PP_LOOP_CORE_H
