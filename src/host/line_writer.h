#ifndef HOST_LINE_WRITER_H
#define HOST_LINE_WRITER_H

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/line_pool.h"
#include "host/output_descriptor.h"
#include "host/reader_pace.h"

namespace host {

// A pause inside a spin: it lets the processor (and a sibling thread) breathe.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Writes lines to one of the host's streams without ever making a poster wait
// for whoever reads it.
//
// While nothing waits, a poster writes its line itself, straight from its
// text, as far as the stream takes it at once: no copy, no other thread. What
// the stream does not take waits in `Queue` (the rest of a line partly
// written goes out first), and a thread of the writer's own writes it out as
// the reader reads, in batches of one system call. While lines keep coming,
// that thread goes on taking them itself, at most every kPaceMs: under a steady
// stream one wake-up and one write carry many lines. A stream that could make a
// poster wait is written by that thread only. A stream whose write has failed
// (its reader has gone) drops every line from then on.
//
// A writer made with `paceMost` hands the stream only about what its reader takes in a
// short while (see ReaderPace), at most `paceMost` bytes, where the system tells what the
// stream holds unread: the rest waits in `Queue`, where it can still be overtaken.
//
// `Queue` decides what waits and in which order: Push(line, key), Empty(),
// Take(batch, max_bytes), made with the writer's LinePool; and whether the
// end waits for the reader to take what still waits (kWaitsForReaderAtEnd).
// Lines are written whole, whichever threads post at once.
template <class Queue>
class LineWriter {
 public:
  typedef typename Queue::Key Key;

  // How long, once the end has come, a stream whose queue does not wait for its
  // reader at the end may still take lines (however its reader reads meanwhile);
  // what it has not taken by then is dropped.
  static constexpr int kEndMs = 200;

  explicit LineWriter(std::FILE* stream, size_t paceMost = 0) : core_(std::make_shared<Core>(stream, paceMost)) {
    // The thread shares what it uses: the end may leave it behind in a write.
    std::shared_ptr<Core> core = core_;
    thread_ = std::thread([core] { core->Run(); });
  }
  ~LineWriter() { Finish(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `text` and a line end, written or queued; dropped once finished.
  void Post(const std::string& text, const Key& key) { core_->Post(text, key); }

  // Runs `f` on the queue, under the writer's lock.
  template <class F>
  auto WithQueue(F f) -> decltype(f(std::declval<Queue&>())) {
    return core_->WithQueue(f);
  }

  // The queue itself, for what it answers from any thread.
  const Queue& queue() const { return core_->queue_; }

  // Takes no more lines, writes out what waits and stops the writer's thread.
  // With Queue::kWaitsForReaderAtEnd it waits for the reader as long as it
  // takes, and once it has returned every line posted before it is on the
  // stream. Otherwise it returns within about kEndMs: what the stream has not
  // taken by then is dropped, and a write that waits for its reader even then
  // (a stream that cannot be written without waiting) is left to the thread,
  // which ends once that write has returned.
  // Takes no more lines and starts the end's time now, without waiting; Finish ends.
  void BeginEnd() { core_->End(); }

  void Finish() {
    const auto deadline = core_->End();
    if (!thread_.joinable()) return;
    if (!Queue::kWaitsForReaderAtEnd && !core_->WaitEnded(deadline + std::chrono::milliseconds(kLeaveMs))) {
      thread_.detach();
      return;
    }
    thread_.join();
  }

 private:
  typedef std::chrono::steady_clock Clock;

  // How long past kEndMs the end waits for the thread to see the time is up and stop.
  static constexpr int kLeaveMs = 50;

  // What the posters and the writer's thread share.
  struct Core {
    Core(std::FILE* stream, size_t paceMost)
        : out_(stream), queue_(&pool_), pace_(paceMost), pacing_(paceMost > 0 && out_.tells_unread()),
          most_(pacing_ ? paceMost : kBatchBytes) {}

    void Post(const std::string& text, const Key& key) {
      if (out_.failed()) return;
      if (out_.nowait() && !waiting_.load() && !paced_.load() && !busy_.exchange(true)) {
        // Checked again now that nobody else writes: a line queued meanwhile goes first.
        if (waiting_.load() || finished_.load()) {
          Release();
          if (finished_.load()) return;
        } else if (WriteNow(text)) {
          return;
        }
      }
      std::unique_lock<std::mutex> guard = Lock();
      if (finished_.load()) return;
      std::string line = pool_.Take();
      guard.unlock();
      line.reserve(text.size() + 1);
      line.assign(text);
      line += '\n';
      Relock(guard);
      if (finished_.load()) return;
      queue_.Push(std::move(line), key);
      Settle();
      if (!busy_.load() && !paced_.load()) wake_.notify_one();
    }

    template <class F>
    auto WithQueue(F f) -> decltype(f(std::declval<Queue&>())) {
      std::unique_lock<std::mutex> guard = Lock();
      struct Settled {
        Core* core;
        ~Settled() { core->Settle(); }
      } settled{this};
      return f(queue_);
    }

    // Takes no more lines; the first call sets the time after which a queue that does not
    // wait for its reader at the end drops what waits. Answers that time.
    Clock::time_point End() {
      Clock::time_point deadline;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!finished_.load()) {
          // Set before finished_, which publishes it to the writer's thread.
          deadline_ = Clock::now() + std::chrono::milliseconds(kEndMs);
          finished_.store(true);
        }
        deadline = deadline_;
      }
      wake_.notify_all();
      return deadline;
    }

    // Whether the writer's thread has ended by `until`.
    bool WaitEnded(Clock::time_point until) {
      std::unique_lock<std::mutex> guard(lock_);
      return ended_wake_.wait_until(guard, until, [this] { return ended_; });
    }

    // The writer's thread.
    void Run() {
      WriteUntilFinished();
      std::lock_guard<std::mutex> guard(lock_);
      ended_ = true;
      ended_wake_.notify_all();
    }

    // What one write takes at most, unless the reader's pace decides: small, so that
    // what may still be withdrawn or overtaken mostly still waits.
    static constexpr size_t kBatchBytes = 64u << 10;
    // The most pieces one write takes (the system's least limit).
    static constexpr size_t kMaxPieces = 1024;
    // How long the writer's thread lets lines gather between its writes while they keep coming.
    static constexpr int kPaceMs = 5;
    // Tries for the lock before a thread sleeps on it.
    static constexpr int kSpins = 64;
    // How often a writer that does not wait for its reader at the end looks for the end.
    static constexpr int kFinishCheckMs = 100;

    // Writes `text` and its line end as far as the stream takes them at once; the
    // poster holds busy_. False when the stream took nothing: the line then waits
    // like any other.
    bool WriteNow(const std::string& text) {
      if (pacing_ && pace_.Credit() == 0 && Room() == 0) {
        Release();
        return false;
      }
      const iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>("\n"), 1}};
      const size_t put = out_.TryWrite(pieces, 2);
      if (pacing_) pace_.Handed(put);
      if (put > 0 && put <= text.size()) {
        std::unique_lock<std::mutex> guard = Lock();
        rest_ = pool_.Take();
        rest_.append(text, put, std::string::npos);
        rest_ += '\n';
        Settle();
      }
      Release();
      return put > 0;
    }

    // A poster's write is over: the writer's thread takes on what waits, or ends.
    void Release() {
      busy_.store(false);
      if (!waiting_.load() && !finished_.load()) return;
      // Under the lock, so that the writer's thread cannot be between its test and its wait.
      (void)Lock();
      wake_.notify_one();
    }

    // The lock is held for moments: a thread that finds it taken spins a little rather than
    // sleeping, since going to sleep and being woken costs far more than the wait.
    std::unique_lock<std::mutex> Lock() {
      std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
      Relock(guard);
      return guard;
    }
    static void Relock(std::unique_lock<std::mutex>& guard) {
      for (int spin = 0; spin < kSpins; ++spin) {
        if (guard.try_lock()) return;
        CpuRelax();
      }
      guard.lock();
    }

    // Under lock_, after what waits has changed.
    void Settle() { waiting_.store(!rest_.empty() || !queue_.Empty()); }

    // What the stream may be handed now, by its reader's pace; whoever holds busy_.
    size_t Room() {
      size_t unread = 0;
      if (!out_.Unread(&unread)) return most_;
      return pace_.Room(unread, Clock::now());
    }

    void WriteUntilFinished() {
      std::vector<std::string> batch;
      bool emptied = false;  // the last batch took everything that waited
      std::unique_lock<std::mutex> guard(lock_);
      for (;;) {
        if (paced_.load()) {
          // What comes meanwhile waits for the pace, unless more waited than one batch
          // took or the end has come; a turn that finds nothing ends the pace.
          if (emptied) {
            wake_.wait_until(guard, last_write_ + std::chrono::milliseconds(kPaceMs),
                             [this] { return finished_.load(); });
          }
          if (!waiting_.load()) paced_.store(false);
        }
        wake_.wait(guard, [this] { return (waiting_.load() || finished_.load()) && !busy_.load(); });
        if (!waiting_.load()) return;  // finished, and everything is out
        if (busy_.exchange(true)) continue;  // a poster came first: it wakes this thread when done
        size_t limit = most_;
        if (pacing_ && !finished_.load()) {
          limit = std::min(Room(), most_);
          // A reader that has gone takes nothing more: the write that fails the stream is due.
          if (limit == 0 && out_.ReaderGone()) limit = most_;
          if (limit == 0) {
            // The reader has enough for now: the rest stays queued, where answers overtake
            // pictures. Posters leave it to this thread meanwhile, which looks again a little
            // later, or as soon as the reader goes.
            const int wait = pace_.WaitMs();
            paced_.store(true);
            busy_.store(false);
            guard.unlock();
            (void)out_.ReaderGone(wait);
            Relock(guard);
            emptied = false;
            continue;
          }
        }
        size_t taken = 0;
        if (!rest_.empty()) {
          taken = rest_.size();
          batch.push_back(std::move(rest_));
          rest_.clear();
        }
        if (!queue_.Empty() && taken < limit) queue_.Take(&batch, limit - taken);
        emptied = queue_.Empty();
        Settle();
        // Posters leave what comes next to this thread until a turn finds nothing.
        paced_.store(!finished_.load());
        guard.unlock();
        if (!given_up_) WriteAll(batch);
        Relock(guard);
        last_write_ = Clock::now();
        for (std::string& line : batch) pool_.Give(std::move(line));
        batch.clear();
        busy_.store(false);
      }
    }

    // For a queue that does not wait for its reader at the end: how long the stream may
    // still take lines, -1 before the end.
    int LeftMs() const {
      if (Queue::kWaitsForReaderAtEnd || !finished_.load()) return -1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      return left > 0 ? static_cast<int>(left) : 0;
    }

    // Writes every line, waiting for the stream as long as it takes; for a queue that does
    // not wait for its reader at the end, only until the end's time is up.
    void WriteAll(const std::vector<std::string>& lines) {
      // A stream whose lines are not worth waiting for at the end is written without
      // waiting where it can be, so that the end can drop what its reader has not taken.
      const bool patient = Queue::kWaitsForReaderAtEnd || !out_.nowait();
      size_t next = 0;
      while (next < lines.size()) {
        pieces_.clear();
        for (; next < lines.size() && pieces_.size() < kMaxPieces; ++next) {
          pieces_.push_back(iovec{const_cast<char*>(lines[next].data()), lines[next].size()});
        }
        iovec* piece = pieces_.data();
        size_t count = pieces_.size();
        while (count > 0) {
          const int left = LeftMs();
          if (left == 0) {
            // The time is up, however the reader reads: the rest is dropped, and nothing
            // is written after a line cut short.
            given_up_ = true;
            return;
          }
          size_t done = patient ? out_.Write(piece, count) : out_.TryWrite(piece, count);
          if (done == 0) {
            if (Queue::kWaitsForReaderAtEnd) {
              out_.WaitWritable(-1);
            } else {
              out_.WaitWritable(left < 0 ? kFinishCheckMs : left);
            }
            continue;
          }
          if (pacing_) pace_.Handed(done);
          while (count > 0 && done >= piece->iov_len) {
            done -= piece->iov_len;
            ++piece;
            --count;
          }
          if (count > 0) {
            piece->iov_base = static_cast<char*>(piece->iov_base) + done;
            piece->iov_len -= done;
          }
        }
      }
    }

    OutputDescriptor out_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Under lock_.
    LinePool pool_;
    Queue queue_;
    std::string rest_;  // the rest of a line partly written by a poster: it goes first
    Clock::time_point deadline_;  // set once, before finished_
    bool ended_ = false;          // the writer's thread is done with the stream
    std::condition_variable ended_wake_;
    // Read without the lock by posters. busy_: a write is under way, by a poster or
    // the writer's thread (whoever sets it writes). waiting_: rest_ or the queue holds
    // lines (set under lock_).
    std::atomic<bool> busy_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> finished_{false};
    // paced_: the writer's thread has written a batch and takes what comes next itself,
    // at most every kPaceMs, until a turn finds nothing (set by it while it holds busy_,
    // cleared under lock_). Under a steady stream of lines one wake-up and one write
    // then carry many lines, where each line would cost its own.
    std::atomic<bool> paced_{false};
    Clock::time_point last_write_;  // the writer's thread only
    // The writer's thread only.
    std::vector<iovec> pieces_;
    bool given_up_ = false;
    // Whoever holds busy_.
    ReaderPace pace_;
    const bool pacing_;  // the stream is handed what its reader's pace allows
    const size_t most_;  // what one write takes at most
  };

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace host

#endif  // HOST_LINE_WRITER_H
