#ifndef PP_LOOP_CORE_H
#define PP_LOOP_CORE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

#include "pp/completion_callback.h"
#include "pp/lock.h"

namespace pp {
namespace internal {

// Told by a loop what happened to a descriptor it watches. Both calls come on
// the loop's thread, without any loop lock held.
class LoopWatcher {
 public:
  // `events`: the epoll bits the system reported (EPOLLIN, EPOLLOUT, ...).
  virtual void OnEvents(uint64_t watch_id, uint32_t events) = 0;
  // The loop has ended while the watch was still set: it will never fire.
  virtual void OnLoopEnded(uint64_t watch_id) = 0;

 protected:
  ~LoopWatcher() = default;
};

// The machinery behind a message loop: a first-in first-out queue of work,
// work that waits for a delay, and watches of descriptors, served by one
// thread that waits on all of them with epoll.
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

  // Runs `callback` with `result` once `delay_ms` have passed, after the work
  // queued by then. A key for CancelDelayed, or 0 (callback dropped) once the
  // loop quits. Any thread.
  uint64_t PostDelayed(CompletionCallback callback, int32_t result, int64_t delay_ms);
  // The delayed work under `key` will not run, if it has not yet. Any thread.
  void CancelDelayed(uint64_t key);

  // The loop ends after the work queued before this; delayed work not yet
  // due is dropped. Any thread.
  void PostQuit();

  // Serves the loop on the calling thread until the quit.
  void Run();

  // Watches `fd` for as long as it is open: the watcher hears of every change
  // (edge-triggered: readable, writable, hung up, failed). The id is never
  // handed out again, by this loop or any other; 0 when the loop has ended or
  // the watch cannot be set. Any thread.
  uint64_t AddWatch(int fd, std::weak_ptr<LoopWatcher> watcher);
  // Forgets a watch; call before `fd` is closed. Any thread.
  void RemoveWatch(uint64_t watch_id, int fd);

 private:
  using Clock = std::chrono::steady_clock;

  struct Work {
    CompletionCallback callback;
    int32_t result;
    bool quit;
  };

  LoopCore(int epoll_fd, int wake_fd);

  bool RunQueuedWork();  // true when the quit was reached
  void RunDueWork();
  // How long the loop may sleep: 0 with work queued, -1 with nothing to wait for.
  int WaitMs();
  void Dispatch(uint64_t watch_id, uint32_t events);
  void End();
  // Wakes the loop's thread unless it is the caller.
  void Wake();
  void DrainWake();

  const int epoll_fd_;
  const int wake_fd_;

  using DueKeys = std::multimap<Clock::time_point, uint64_t>;
  // Delayed work and its place among the keys in due order: a cancel drops both at once.
  struct Delayed {
    Work work;
    DueKeys::iterator due;
  };

  Lock lock_;
  std::deque<Work> queue_;
  // Delayed work by key, and the keys in the order they fall due.
  std::unordered_map<uint64_t, Delayed> delayed_;
  DueKeys due_;
  uint64_t next_delayed_key_ = 1;
  // Looked up for every event a descriptor reports.
  // Keyed by ids unique in the process (not per loop): a watcher told of an
  // ended loop, or of an event, can tell it from a watch of another loop.
  std::unordered_map<uint64_t, std::weak_ptr<LoopWatcher>> watches_;
  bool quit_posted_ = false;
  bool ended_ = false;
};

}  // namespace internal
}  // namespace pp

#endif  // PP_LOOP_CORE_H
