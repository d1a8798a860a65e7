#include "pp/loop_core.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pp/errors.h"

namespace pp {
namespace internal {

namespace {

// The epoll key of the loop's own wake-up descriptor; watches count from 1.
constexpr uint64_t kWakeKey = 0;
constexpr int kMaxEvents = 64;

thread_local LoopCore* t_current_loop = nullptr;

}  // namespace

std::shared_ptr<LoopCore> LoopCore::Create() {
  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return nullptr;
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    close(epoll_fd);
    return nullptr;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    close(wake_fd);
    close(epoll_fd);
    return nullptr;
  }
  return std::shared_ptr<LoopCore>(new LoopCore(epoll_fd, wake_fd));
}

LoopCore::LoopCore(int epoll_fd, int wake_fd) : epoll_fd_(epoll_fd), wake_fd_(wake_fd) {}

LoopCore::~LoopCore() {
  close(wake_fd_);
  close(epoll_fd_);
}

LoopCore* LoopCore::Current() { return t_current_loop; }

bool LoopCore::Post(CompletionCallback callback, int32_t result) {
  {
    AutoLock guard(lock_);
    if (quit_posted_ || ended_) return false;
    queue_.push_back(Work{std::move(callback), result, false});
  }
  Wake();
  return true;
}

void LoopCore::PostQuit() {
  {
    AutoLock guard(lock_);
    if (quit_posted_ || ended_) return;
    quit_posted_ = true;
    queue_.push_back(Work{CompletionCallback(), PP_OK, true});
  }
  Wake();
}

void LoopCore::Run() {
  t_current_loop = this;
  std::vector<epoll_event> events(kMaxEvents);
  for (;;) {
    if (RunQueuedWork()) break;
    int count = epoll_wait(epoll_fd_, events.data(), kMaxEvents, HasQueuedWork() ? 0 : -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        DrainWake();
      } else {
        DispatchReadable(events[i].data.u64);
      }
    }
  }
  End();
  t_current_loop = nullptr;
}

bool LoopCore::RunQueuedWork() {
  // Only the work present now: socket completions must not starve behind a
  // poster that never stops.
  size_t count;
  {
    AutoLock guard(lock_);
    count = queue_.size();
  }
  for (size_t i = 0; i < count; ++i) {
    Work work;
    {
      AutoLock guard(lock_);
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    if (work.quit) return true;
    work.callback.Run(work.result);
  }
  return false;
}

bool LoopCore::HasQueuedWork() {
  AutoLock guard(lock_);
  return !queue_.empty();
}

void LoopCore::DispatchReadable(uint64_t watch_id) {
  std::shared_ptr<LoopWatcher> watcher;
  {
    AutoLock guard(lock_);
    auto it = watches_.find(watch_id);
    if (it == watches_.end()) return;
    watcher = it->second.lock();
  }
  if (watcher) watcher->OnReadable(watch_id);
}

void LoopCore::End() {
  std::deque<Work> dropped;
  std::map<uint64_t, std::weak_ptr<LoopWatcher>> watches;
  {
    AutoLock guard(lock_);
    ended_ = true;
    dropped.swap(queue_);
    watches.swap(watches_);
  }
  for (auto& entry : watches) {
    if (std::shared_ptr<LoopWatcher> watcher = entry.second.lock()) watcher->OnLoopEnded(entry.first);
  }
  // `dropped` goes here, outside the lock: its callbacks may own objects
  // whose destructors post.
}

uint64_t LoopCore::AddWatch(int fd, std::weak_ptr<LoopWatcher> watcher) {
  AutoLock guard(lock_);
  if (ended_) return 0;
  uint64_t watch_id = next_watch_id_++;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = watch_id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watches_[watch_id] = std::move(watcher);
  return watch_id;
}

bool LoopCore::Rearm(uint64_t watch_id, int fd) {
  AutoLock guard(lock_);
  if (ended_ || watches_.count(watch_id) == 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = watch_id;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void LoopCore::RemoveWatch(uint64_t watch_id, int fd) {
  AutoLock guard(lock_);
  if (ended_) return;
  if (watches_.erase(watch_id) != 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void LoopCore::Wake() {
  uint64_t one = 1;
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;  // a full counter already means "wake up"
}

void LoopCore::DrainWake() {
  uint64_t count;
  ssize_t got = read(wake_fd_, &count, sizeof(count));
  (void)got;
}

}  // namespace internal
}  // namespace pp
