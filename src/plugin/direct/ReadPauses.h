#ifndef PLUGIN_READPAUSES_H
#define PLUGIN_READPAUSES_H

#include <atomic>
#include <cstdint>

#include "pp/lock.h"

// The time a session's reads were left unread by the engine itself: while the
// page has fallen behind, its read chain waits instead of reading. A limit that
// waits for the peer to answer (the handshake, the gateway's acknowledgement)
// asks here, so that the peer is charged only for the time the engine read.
//
// Times are milliseconds of one steady clock (NowMs). The session's read chain
// reports Paused and Reading; any thread may ask meanwhile, and gets answers that
// agree with one another. While no pause is on, Reading costs one atomic test.
class ReadPauses {
 public:
  static int64_t NowMs();

  // The read chain waits for the page: a pause begins, unless one is on.
  void Paused(int64_t nowMs);
  // The read chain reads: the pause on, if any, ends.
  void Reading(int64_t nowMs) {
    if (on_.load(std::memory_order_acquire)) EndPause(nowMs);
  }

  // True while a pause is on.
  bool On() const { return on_.load(std::memory_order_acquire); }
  // All the paused time up to `nowMs`, the pause still on included.
  int64_t PausedMs(int64_t nowMs) const;
  // True when a pause was on at any time from `markMs` on (one that began or
  // ended in that very millisecond included), or one is on now.
  bool PausedSince(int64_t markMs) const;

 private:
  void EndPause(int64_t nowMs);
  // Under lock_: `nowMs`, or the latest time given before it.
  int64_t Latest(int64_t nowMs) const;

  mutable pp::Lock lock_;
  // Raised and lowered under lock_, read without it on the read path.
  std::atomic<bool> on_{false};
  // Under lock_: when the pause on began, the time of the pauses that have
  // ended, when the last of them ended, and the latest time given.
  int64_t beganMs_ = 0;
  int64_t endedMs_ = 0;
  int64_t lastEndMs_ = INT64_MIN;
  mutable int64_t latestMs_ = INT64_MIN;
};

#endif  // PLUGIN_READPAUSES_H
