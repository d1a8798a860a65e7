#ifndef HOST_CONSOLE_QUEUE_H
#define HOST_CONSOLE_QUEUE_H

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/line_pool.h"

namespace host {

// The console lines that wait for standard error to be read. Nobody waits for
// it: beyond kMaxBytes a line is dropped and counted, and once there is room
// again (or everything that waited has been written) one line says how many
// were dropped, where they would have been.
//
// Not locked: its owner guards it.
class ConsoleQueue {
 public:
  struct Key {};
  // Standard error is not waited for, not even at the end.
  static constexpr bool kWaitsForReaderAtEnd = false;

  static constexpr size_t kMaxBytes = 1u << 20;

  explicit ConsoleQueue(LinePool* pool = nullptr) : pool_(pool) {}
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  // The line that stands for `count` dropped lines.
  static std::string DroppedLine(size_t count) {
    return "[WARNING] tutor_host: " + std::to_string(count) + " console line" + (count == 1 ? "" : "s") +
           " dropped: standard error was not read\n";
  }

  // Queues `line` (with its line end), or drops it when the queue is full.
  void Push(std::string line, const Key&) {
    const size_t note = dropped_ > 0 ? DroppedLine(dropped_).size() : 0;
    if (bytes_ + note + line.size() > kMaxBytes) {
      ++dropped_;
      if (pool_ != nullptr) pool_->Give(std::move(line));
      return;
    }
    NoteDropped();
    bytes_ += line.size();
    lines_.push_back(std::move(line));
  }

  bool Empty() const { return lines_.empty() && dropped_ == 0; }

  // Moves the oldest lines into `batch`: at least one, up to about `max_bytes`;
  // after the last one, the count of what was dropped.
  void Take(std::vector<std::string>* batch, size_t max_bytes) {
    size_t taken = 0;
    while (!lines_.empty() && (taken == 0 || taken + lines_.front().size() <= max_bytes)) {
      taken += lines_.front().size();
      bytes_ -= lines_.front().size();
      batch->push_back(std::move(lines_.front()));
      lines_.pop_front();
    }
    if (!lines_.empty() || dropped_ == 0) return;
    NoteDropped();
    batch->push_back(std::move(lines_.front()));
    bytes_ -= batch->back().size();
    lines_.pop_front();
  }

  size_t dropped() const { return dropped_; }

 private:
  void NoteDropped() {
    if (dropped_ == 0) return;
    lines_.push_back(DroppedLine(dropped_));
    bytes_ += lines_.back().size();
    dropped_ = 0;
  }

  LinePool* const pool_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;  // since the last line that says so
};

}  // namespace host

#endif  // HOST_CONSOLE_QUEUE_H
