#ifndef HOST_READER_PACE_H
#define HOST_READER_PACE_H

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace host {

// What a pipe, a socket or a terminal holds that its reader has not taken yet, as the
// system tells it: FIONREAD of a pipe; of a TCP socket, what it has not sent yet
// (SIOCOUTQNSD: what is on its way over a network is not left to wait, however far the
// page is), of another socket or a terminal, its output queue (SIOCOUTQ, TIOCOUTQ).
class UnreadGauge {
 public:
  UnreadGauge() = default;
  explicit UnreadGauge(int fd) : fd_(fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    if (S_ISFIFO(st.st_mode)) {
      request_ = FIONREAD;
    } else if (S_ISSOCK(st.st_mode)) {
      request_ = SIOCOUTQNSD;
      size_t probe = 0;
      if (!Read(&probe)) request_ = SIOCOUTQ;
    } else if (S_ISCHR(st.st_mode)) {
      request_ = TIOCOUTQ;
    } else {
      return;
    }
    size_t probe = 0;
    if (!Read(&probe)) request_ = 0;
  }

  // Whether the system tells it for this descriptor.
  bool works() const { return request_ != 0; }

  // False when the system does not tell.
  bool Read(size_t* bytes) const {
    int count = 0;
    if (request_ == 0 || ioctl(fd_, request_, &count) != 0 || count < 0) return false;
    *bytes = static_cast<size_t>(count);
    return true;
  }

 private:
  int fd_ = -1;
  unsigned long request_ = 0;
};

// How much a pipe or a socket may be handed now: about what its reader takes in
// kHorizonMs, measured as it goes, so that what waits where nothing can overtake it
// stays short, whatever the descriptor would hold, and the rest waits in the writer's
// queue, where answers overtake pictures. A reader that takes everything it is handed
// (a page on this machine that reads as fast as it can) is handed more, up to `most`, so
// that it still gets large writes.
//
// The reader's pace is what it took (what was handed, less what the descriptor still
// holds) over windows of at least kWindowMs; it is allowed what it took in kHorizonMs at
// the fastest of the last kWindows windows, so that a reader that takes much at a time
// now and then still finds it there. When the descriptor is found empty, the reader could
// have taken more: it is allowed twice that (twice what it was allowed, when the writer
// had to wait meanwhile).
//
// One writer at a time; nothing here waits or calls the system.
class ReaderPace {
 public:
  typedef std::chrono::steady_clock Clock;

  // What the descriptor may hold: about what its reader takes in this long.
  static constexpr int kHorizonMs = 20;
  // The pace is measured over at least this long.
  static constexpr int kWindowMs = 20;
  // The least it is allowed, so that small messages do not wait on one another.
  static constexpr size_t kLeast = 8u << 10;
  // What it is allowed at first.
  static constexpr size_t kFirst = 64u << 10;
  // The longest a writer waits before it asks again, when the reader took nothing.
  static constexpr int kLongestWaitMs = 20;
  // How many windows the reader's pace is the fastest of.
  static constexpr int kWindows = 5;

  explicit ReaderPace(size_t most) : most_(std::max(most, kLeast)), allowance_(std::min(kFirst, most_)) {}

  // How many more bytes the descriptor may be handed now, `unread` being what it holds.
  // 0: nothing until WaitMs() has passed. A writer that is answered more than 0 hands at
  // least one whole message, however long: the least a reader is handed is one message.
  size_t Room(size_t unread, Clock::time_point now) {
    const int64_t taken = static_cast<int64_t>(handed_) - static_cast<int64_t>(unread);
    if (!started_) {
      started_ = true;
      since_ = now;
      taken_before_ = taken;
    }
    const double elapsed = std::chrono::duration<double>(now - since_).count();
    if (elapsed * 1000 >= kWindowMs) {
      rates_[next_rate_] = std::max(0.0, static_cast<double>(taken - taken_before_) / elapsed);
      next_rate_ = (next_rate_ + 1) % kWindows;
      rate_ = *std::max_element(rates_, rates_ + kWindows);
      const double horizon = rate_ * kHorizonMs / 1000;
      double allowed;
      if (unread == 0) {
        allowed = std::max(static_cast<double>(allowance_), 2 * (held_ ? static_cast<double>(allowance_) : horizon));
      } else {
        allowed = horizon;
      }
      allowance_ = static_cast<size_t>(std::min(static_cast<double>(most_), std::max<double>(allowed, kLeast)));
      since_ = now;
      taken_before_ = taken;
      held_ = false;
    }
    unread_ = unread;
    credit_ = unread < allowance_ ? allowance_ - unread : 0;
    if (credit_ == 0) held_ = true;
    return credit_;
  }

  // `bytes` more were handed to the descriptor.
  void Handed(size_t bytes) {
    handed_ += bytes;
    credit_ = credit_ > bytes ? credit_ - bytes : 0;
  }

  // What the last Room answered, less what was handed since: what may still be handed
  // without asking the descriptor again (what its reader took meanwhile only adds).
  size_t Credit() const { return credit_; }

  // Once Room answered 0: about how long until the reader has taken enough for more.
  int WaitMs() const {
    if (rate_ <= 0) return kLongestWaitMs;
    const double excess = static_cast<double>(unread_ - std::min(unread_, allowance_)) + 1;
    const double ms = std::ceil(excess / rate_ * 1000);
    return static_cast<int>(std::min<double>(std::max(ms, 1.0), kLongestWaitMs));
  }

  // What the descriptor may hold now, for tests.
  size_t allowance() const { return allowance_; }

 private:
  size_t most_;
  size_t allowance_;
  uint64_t handed_ = 0;
  bool started_ = false;
  Clock::time_point since_;  // the window's start
  int64_t taken_before_ = 0;  // what the reader had taken by then
  double rates_[kWindows] = {};  // bytes a second, over each of the last windows
  int next_rate_ = 0;
  double rate_ = 0;           // the fastest of them
  bool held_ = false;         // a writer was made to wait in this window
  size_t unread_ = 0;         // at the last Room
  size_t credit_ = 0;
};

}  // namespace host

#endif  // HOST_READER_PACE_H
