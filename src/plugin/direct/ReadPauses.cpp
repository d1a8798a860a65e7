#include "plugin/direct/ReadPauses.h"

#include <algorithm>
#include <chrono>

int64_t ReadPauses::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t ReadPauses::Latest(int64_t nowMs) const {
  // Threads read the clock before they take the lock, so a time may come in a little
  // after a later one: time is taken as the latest seen, and no answer contradicts an
  // earlier one (a pause never shrinks, nor ends before a time it was asked about).
  latestMs_ = std::max(latestMs_, nowMs);
  return latestMs_;
}

void ReadPauses::Paused(int64_t nowMs) {
  if (on_.load(std::memory_order_acquire)) return;
  pp::AutoLock guard(lock_);
  if (on_.load(std::memory_order_relaxed)) return;
  beganMs_ = Latest(nowMs);
  on_.store(true, std::memory_order_release);
}

void ReadPauses::EndPause(int64_t nowMs) {
  pp::AutoLock guard(lock_);
  if (!on_.load(std::memory_order_relaxed)) return;
  const int64_t end = Latest(nowMs);
  endedMs_ += end - beganMs_;
  lastEndMs_ = end;
  on_.store(false, std::memory_order_release);
}

int64_t ReadPauses::PausedMs(int64_t nowMs) const {
  pp::AutoLock guard(lock_);
  const int64_t now = Latest(nowMs);
  return on_.load(std::memory_order_relaxed) ? endedMs_ + (now - beganMs_) : endedMs_;
}

bool ReadPauses::PausedSince(int64_t markMs) const {
  pp::AutoLock guard(lock_);
  return on_.load(std::memory_order_relaxed) || lastEndMs_ >= markMs;
}
