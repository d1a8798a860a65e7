#include "pp/loop_core.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "pp/errors.h"

namespace pp {
namespace internal {

namespace {

// The epoll key of the loop's own wake-up descriptor; watches count from 1.
constexpr uint64_t kWakeKey = 0;
constexpr int kMaxEvents = 64;
// The longest single sleep; a later deadline is simply waited for again.
constexpr int64_t kLongestWaitMs = 24 * 60 * 60 * 1000;
// Far enough for any use, near enough that the clock cannot overflow.
constexpr int64_t kLongestDelayMs = int64_t{100} * 365 * 24 * 60 * 60 * 1000;

thread_local LoopCore* t_current_loop = nullptr;

// Watch ids for every loop of the process, from 1.
std::atomic<uint64_t> g_next_watch_id{1};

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

uint64_t LoopCore::PostDelayed(CompletionCallback callback, int32_t result, int64_t delay_ms) {
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(delay_ms, 0, kLongestDelayMs));
  uint64_t key;
  bool earliest;
  {
    AutoLock guard(lock_);
    if (quit_posted_ || ended_) return 0;
    key = next_delayed_key_++;
    auto at = due_.emplace(due, key);
    delayed_.emplace(key, Delayed{Work{std::move(callback), result, false}, at});
    earliest = at == due_.begin();
  }
  // Only a new earliest deadline shortens the loop's sleep.
  if (earliest) Wake();
  return key;
}

void LoopCore::CancelDelayed(uint64_t key) {
  Work dropped;  // its callback may own objects whose destructors post: freed outside the lock
  AutoLock guard(lock_);
  auto it = delayed_.find(key);
  if (it == delayed_.end()) return;
  dropped = std::move(it->second.work);
  due_.erase(it->second.due);
  delayed_.erase(it);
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
    int count = epoll_wait(epoll_fd_, events.data(), kMaxEvents, WaitMs());
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        DrainWake();
      } else {
        Dispatch(events[i].data.u64, events[i].events);
      }
    }
    RunDueWork();
  }
  End();
  t_current_loop = nullptr;
}

bool LoopCore::RunQueuedWork() {
  // Only the work present now: socket events must not starve behind a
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

void LoopCore::RunDueWork() {
  std::vector<Work> due;
  {
    AutoLock guard(lock_);
    const Clock::time_point now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      auto it = delayed_.find(due_.begin()->second);
      due_.erase(due_.begin());
      if (it == delayed_.end()) continue;
      due.push_back(std::move(it->second.work));
      delayed_.erase(it);
    }
  }
  for (Work& work : due) work.callback.Run(work.result);
}

int LoopCore::WaitMs() {
  AutoLock guard(lock_);
  if (!queue_.empty()) return 0;
  if (due_.empty()) return -1;
  // Rounded up, so that the loop does not wake just before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, kLongestWaitMs));
}

void LoopCore::Dispatch(uint64_t watch_id, uint32_t events) {
  std::shared_ptr<LoopWatcher> watcher;
  {
    AutoLock guard(lock_);
    auto it = watches_.find(watch_id);
    if (it == watches_.end()) return;
    watcher = it->second.lock();
  }
  if (watcher) watcher->OnEvents(watch_id, events);
}

void LoopCore::End() {
  std::deque<Work> dropped;
  std::unordered_map<uint64_t, Delayed> dropped_delayed;
  std::unordered_map<uint64_t, std::weak_ptr<LoopWatcher>> watches;
  {
    AutoLock guard(lock_);
    ended_ = true;
    dropped.swap(queue_);
    dropped_delayed.swap(delayed_);
    due_.clear();
    watches.swap(watches_);
  }
  for (auto& entry : watches) {
    if (std::shared_ptr<LoopWatcher> watcher = entry.second.lock()) watcher->OnLoopEnded(entry.first);
  }
  // The dropped work goes here, outside the lock: its callbacks may own
  // objects whose destructors post.
}

uint64_t LoopCore::AddWatch(int fd, std::weak_ptr<LoopWatcher> watcher) {
  AutoLock guard(lock_);
  if (ended_) return 0;
  const uint64_t watch_id = g_next_watch_id.fetch_add(1, std::memory_order_relaxed);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.u64 = watch_id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watches_[watch_id] = std::move(watcher);
  return watch_id;
}

void LoopCore::RemoveWatch(uint64_t watch_id, int fd) {
  AutoLock guard(lock_);
  if (ended_) return;
  if (watches_.erase(watch_id) != 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void LoopCore::Wake() {
  // The loop's own thread looks at its queue before it sleeps again.
  if (t_current_loop == this) return;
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
