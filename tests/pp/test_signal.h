/*
 * Lets one thread block until another raises a flag. Nothing lowers it again, so a raise that
 * comes before the wait still counts.
 */
#ifndef TESTS_PP_TEST_SIGNAL_H
#define TESTS_PP_TEST_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/wait_until.h"

namespace testing_wait {

// A flag one thread raises and another waits for, with a limit.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> guard(mutex_);
    raised_ = true;
    cond_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit = std::chrono::milliseconds(test_support::kGenerousWaitMs)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is tested before sleeping and after each wake-up, so a spurious wake-up cannot end
    // the wait; false means the limit passed first.
    return cond_.wait_for(lock, limit, [this] { return raised_; });
  }
  bool raised() {
    std::lock_guard<std::mutex> guard(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool raised_ = false;
};

}  // namespace testing_wait

#endif  // TESTS_PP_TEST_SIGNAL_H
