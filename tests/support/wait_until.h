#ifndef TESTS_SUPPORT_WAIT_UNTIL_H
#define TESTS_SUPPORT_WAIT_UNTIL_H

// Waiting for what another thread does, without guessing how long it takes: poll the
// condition until it holds, with a deadline generous enough for a loaded machine under a
// sanitizer or an emulator (a two-core machine with busy neighbours can be twenty times
// slower than a quiet one). It is reached only when the condition never comes, so it
// costs nothing when the code works.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

constexpr int kGenerousWaitMs = 60000;

// True once `condition` holds; false when `limitMs` ran out first.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = kGenerousWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True once `done` holds; false when `progress` (a count that grows while the work goes
// on) has stood still for `stillMs`. Work that has stopped for good is told apart from a
// slow machine by its progress, not by how long it has taken in all.
inline bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<long long()>& progress,
                                 int stillMs = kGenerousWaitMs) {
  while (!done()) {
    const long long before = progress();
    if (!WaitUntil([&] { return done() || progress() != before; }, stillMs)) return false;
  }
  return true;
}

// Waits for the child process `pid` to end and puts its wait status in *status; a child
// still running after `limitMs` is killed and reaped, and the answer is false.
inline bool WaitForChild(pid_t pid, int* status, int limitMs) {
  if (WaitUntil([&] { return waitpid(pid, status, WNOHANG) != 0; }, limitMs)) return true;
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_WAIT_UNTIL_H
