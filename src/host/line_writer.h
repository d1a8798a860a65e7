#ifndef HOST_LINE_WRITER_H
#define HOST_LINE_WRITER_H

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/line_pool.h"
#include "host/output_descriptor.h"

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
// the reader reads, in batches of one system call. A stream that could make a
// poster wait is written by that thread only.
//
// `Queue` decides what waits and in which order: Push(line, key), Empty(),
// Take(batch, max_bytes), made with the writer's LinePool; and whether the
// end waits for the reader to take what still waits (kWaitsForReaderAtEnd).
// Lines are written whole, whichever threads post at once.
template <class Queue>
class LineWriter {
 public:
  typedef typename Queue::Key Key;

  explicit LineWriter(std::FILE* stream) : out_(stream), queue_(&pool_) {
    thread_ = std::thread([this] { WriteUntilFinished(); });
  }
  ~LineWriter() { Finish(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `text` and a line end, written or queued; dropped once finished.
  void Post(const std::string& text, const Key& key) {
    if (out_.nowait() && !waiting_.load() && !busy_.exchange(true)) {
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
    if (!busy_.load()) wake_.notify_one();
  }

  // Runs `f` on the queue, under the writer's lock.
  template <class F>
  auto WithQueue(F f) -> decltype(f(std::declval<Queue&>())) {
    std::unique_lock<std::mutex> guard = Lock();
    struct Settled {
      LineWriter* writer;
      ~Settled() { writer->Settle(); }
    } settled{this};
    return f(queue_);
  }

  // The queue itself, for what it answers from any thread.
  const Queue& queue() const { return queue_; }

  // Takes no more lines, writes out what waits and stops the writer's thread.
  // With Queue::kWaitsForReaderAtEnd it waits for the reader as long as it
  // takes, and once it has returned every line posted before it is on the
  // stream; otherwise what the stream does not take at once is dropped.
  void Finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finished_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // What one write takes at most: small, so that what may still be withdrawn
  // or overtaken mostly still waits.
  static constexpr size_t kBatchBytes = 64u << 10;
  // The most pieces one write takes (the system's least limit).
  static constexpr size_t kMaxPieces = 1024;
  // Tries for the lock before a thread sleeps on it.
  static constexpr int kSpins = 64;
  // How often a writer that does not wait for its reader at the end looks for the end,
  // and how long, once it has come, the stream may take nothing before it is given up.
  static constexpr int kFinishCheckMs = 100;
  static constexpr int kGiveUpMs = 200;

  // Writes `text` and its line end as far as the stream takes them at once; the
  // poster holds busy_. False when the stream took nothing: the line then waits
  // like any other.
  bool WriteNow(const std::string& text) {
    const iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>("\n"), 1}};
    const size_t put = out_.TryWrite(pieces, 2);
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

  // The writer's thread.
  void WriteUntilFinished() {
    std::vector<std::string> batch;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return (waiting_.load() || finished_.load()) && !busy_.load(); });
      if (!waiting_.load()) return;  // finished, and everything is out
      if (busy_.exchange(true)) continue;  // a poster came first: it wakes this thread when done
      size_t taken = 0;
      if (!rest_.empty()) {
        taken = rest_.size();
        batch.push_back(std::move(rest_));
        rest_.clear();
      }
      if (!queue_.Empty() && taken < kBatchBytes) queue_.Take(&batch, kBatchBytes - taken);
      Settle();
      guard.unlock();
      if (!given_up_) WriteAll(batch);
      Relock(guard);
      for (std::string& line : batch) pool_.Give(std::move(line));
      batch.clear();
      busy_.store(false);
    }
  }

  // Writes every line, waiting for the stream as long as it takes; for a queue that does
  // not wait for its reader at the end, only until the end.
  void WriteAll(const std::vector<std::string>& lines) {
    // A stream whose lines are not worth waiting for at the end is written without
    // waiting, so that the end can drop what its reader has not taken.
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
        size_t done = patient ? out_.Write(piece, count) : out_.TryWrite(piece, count);
        if (done == 0) {
          if (patient) {
            out_.WaitWritable(-1);
          } else if (!finished_.load()) {
            out_.WaitWritable(kFinishCheckMs);
          } else if (!out_.WaitWritable(kGiveUpMs)) {
            // Nobody reads any more: the rest is dropped, and nothing is written after a
            // line cut short.
            given_up_ = true;
            return;
          }
          continue;
        }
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
  // Read without the lock by posters. busy_: a write is under way, by a poster or
  // the writer's thread (whoever sets it writes). waiting_: rest_ or the queue holds
  // lines (set under lock_).
  std::atomic<bool> busy_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> finished_{false};
  // The writer's thread only.
  std::vector<iovec> pieces_;
  bool given_up_ = false;
  std::thread thread_;
};

}  // namespace host

#endif  // HOST_LINE_WRITER_H
