#ifndef HOST_EVENT_QUEUE_H
#define HOST_EVENT_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pp/browser.h"

namespace host {

// The lines that wait for the page to read them, as a browser's message
// queue holds them: posting never waits, whatever the page does.
//
// A page that falls behind does not make the queue grow without end: a
// replaceable line (a thumbnail) replaces the one of the same id still
// waiting, so at most one of them waits per id. It takes the older one's
// place when nothing about that id was queued after it, and goes to the end
// otherwise, so that the lines about one id keep their order. Nothing else is
// dropped or reordered; what else waits is kept within bounds by the poster,
// which asks FallingBehind before it takes in more.
//
// A withdrawn id's lines are dropped, wherever they wait.
class EventQueue {
 public:
  // Beyond this many bytes of lines that nothing replaces, the page has fallen behind.
  static constexpr size_t kBehindBytes = 4u << 20;

  // Queues `line` (with its line end); false once the queue is finished.
  bool Push(std::string line, const pp::MessageKey& key) {
    std::lock_guard<std::mutex> guard(lock_);
    if (finished_) return false;
    if (key.replaceable && key.about != 0) {
      auto found = ids_.find(key.about);
      if (found != ids_.end() && found->second.has_replaceable) {
        const Lines::iterator waiting = found->second.replaceable;
        if (waiting->seq == found->second.last_seq) {
          replaceable_bytes_ += line.size();
          replaceable_bytes_ -= waiting->line.size();
          waiting->line.swap(line);
          return true;
        }
        Forget(waiting);
        lines_.erase(waiting);
      }
    }
    Entry entry;
    entry.line = std::move(line);
    entry.ids[0] = key.about;
    entry.ids[1] = key.alsoAbout == key.about ? 0 : key.alsoAbout;
    entry.replaceable = key.replaceable && key.about != 0;
    entry.seq = ++next_seq_;
    (entry.replaceable ? replaceable_bytes_ : other_bytes_) += entry.line.size();
    lines_.push_back(std::move(entry));
    const Lines::iterator added = std::prev(lines_.end());
    for (uint32_t id : added->ids) {
      if (id == 0) continue;
      IdLines& record = ids_[id];
      ++record.count;
      record.last_seq = added->seq;
      if (added->replaceable && id == key.about) {
        record.has_replaceable = true;
        record.replaceable = added;
      }
    }
    ready_.notify_one();
    return true;
  }

  // Drops every waiting line about `id`.
  void Withdraw(uint32_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = ids_.find(id);
    if (found == ids_.end()) return;
    size_t left = found->second.count;
    for (Lines::iterator it = lines_.begin(); left > 0 && it != lines_.end();) {
      if (it->ids[0] != id && it->ids[1] != id) {
        ++it;
        continue;
      }
      --left;
      Forget(it);
      it = lines_.erase(it);
    }
  }

  bool FallingBehind() {
    std::lock_guard<std::mutex> guard(lock_);
    return other_bytes_ > kBehindBytes;
  }

  // Moves the oldest lines into `batch`: at least one, up to about `max_bytes`.
  // Waits for a line; false once the queue is finished and empty.
  bool Take(std::vector<std::string>* batch, size_t max_bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [this] { return !lines_.empty() || finished_; });
    if (lines_.empty()) return false;
    size_t taken = 0;
    while (!lines_.empty() && (taken == 0 || taken + lines_.front().line.size() <= max_bytes)) {
      const Lines::iterator oldest = lines_.begin();
      taken += oldest->line.size();
      Forget(oldest);
      batch->push_back(std::move(oldest->line));
      lines_.erase(oldest);
    }
    return true;
  }

  // Takes no more lines; what waits can still be taken.
  void Finish() {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    ready_.notify_all();
  }

  // What waits, for tests and measurements.
  size_t WaitingLines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
  }
  size_t WaitingBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return other_bytes_ + replaceable_bytes_;
  }

 private:
  struct Entry {
    std::string line;
    uint32_t ids[2] = {0, 0};
    bool replaceable = false;
    uint64_t seq = 0;
  };
  typedef std::list<Entry> Lines;

  // The waiting lines about one id.
  struct IdLines {
    size_t count = 0;
    // The last line queued about the id (it may have gone since).
    uint64_t last_seq = 0;
    bool has_replaceable = false;
    Lines::iterator replaceable;
  };

  // Takes the line out of the counts; the caller erases it.
  void Forget(Lines::iterator entry) {
    (entry->replaceable ? replaceable_bytes_ : other_bytes_) -= entry->line.size();
    for (uint32_t id : entry->ids) {
      if (id == 0) continue;
      auto found = ids_.find(id);
      if (found == ids_.end()) continue;
      IdLines& record = found->second;
      if (record.has_replaceable && record.replaceable == entry) record.has_replaceable = false;
      if (--record.count == 0) ids_.erase(found);
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  Lines lines_;
  // Only ids that have lines waiting.
  std::unordered_map<uint32_t, IdLines> ids_;
  uint64_t next_seq_ = 0;
  size_t other_bytes_ = 0;
  size_t replaceable_bytes_ = 0;
  bool finished_ = false;
};

}  // namespace host

#endif  // HOST_EVENT_QUEUE_H
