#ifndef HOST_EVENT_QUEUE_H
#define HOST_EVENT_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/line_pool.h"
#include "pp/browser.h"

namespace host {

// The lines that wait for the page to read them, as a browser's message
// queue holds them: posting never waits, whatever the page does.
//
// Two lines wait apart. Every line that nothing replaces waits in the order
// it was posted, and goes to the page first. A replaceable line (a thumbnail)
// waits in its id's place: a newer one replaces it there, so at most one
// waits per id, and the page gets them only when nothing else waits, one id
// after the other in turn, so that every id's picture keeps reaching a page
// that reads slowly and an answer never waits behind pictures. A thumbnail
// is thus the only line that may be overtaken. The last line about an id
// (its session's end) drops the thumbnail that waits for that id, so none
// comes after it.
//
// A withdrawn id's lines are dropped, wherever they wait. What else waits is
// kept within bounds by the posters, which ask FallingBehind before they take
// in more.
//
// `Line` is the line's own string, or a text shared with other queues (one per
// page of the web console), which the queue only lets go of.
//
// Not locked: its owner guards it; FallingBehind may be asked from any thread.
template <class Line>
class BasicEventQueue {
 public:
  typedef pp::MessageKey Key;
  // The host writes out what the page has not read before it ends.
  static constexpr bool kWaitsForReaderAtEnd = true;

  // Beyond this many bytes of lines that nothing replaces, the page has fallen behind.
  static constexpr size_t kBehindBytes = 4u << 20;

  // `pool` takes the strings of lines dropped or replaced (none: they are freed).
  explicit BasicEventQueue(LinePool* pool = nullptr) : pool_(pool) {}
  BasicEventQueue(const BasicEventQueue&) = delete;
  BasicEventQueue& operator=(const BasicEventQueue&) = delete;

  // Queues `line` (for the stdio host with its line end).
  void Push(Line line, const Key& key) {
    if (key.replaceable && key.about != 0) {
      auto found = pictures_.find(key.about);
      if (found != pictures_.end()) {
        picture_bytes_ += Bytes(line);
        picture_bytes_ -= Bytes(found->second.line);
        found->second.line.swap(line);
        Drop(std::move(line));
        return;
      }
      Picture& picture = pictures_[key.about];
      picture.line = std::move(line);
      picture.turn = turns_.insert(turns_.end(), key.about);
      picture_bytes_ += Bytes(picture.line);
      return;
    }
    if (key.ends) DropPicture(key.about);
    Entry entry;
    entry.line = std::move(line);
    entry.ids[0] = key.about;
    entry.ids[1] = key.alsoAbout == key.about ? 0 : key.alsoAbout;
    for (uint32_t id : entry.ids) {
      if (id != 0) ++counts_[id];
    }
    AddOtherBytes(Bytes(entry.line), true);
    others_.push_back(std::move(entry));
  }

  // Drops every waiting line about `id`.
  void Withdraw(uint32_t id) {
    if (id == 0) return;
    DropPicture(id);
    auto count = counts_.find(id);
    if (count == counts_.end()) return;
    size_t left = count->second;
    size_t kept = 0;
    for (size_t i = 0; i < others_.size(); ++i) {
      Entry& entry = others_[i];
      if (left > 0 && (entry.ids[0] == id || entry.ids[1] == id)) {
        --left;
        Forget(entry);
        Drop(std::move(entry.line));
        continue;
      }
      if (kept != i) others_[kept] = std::move(entry);
      ++kept;
    }
    others_.resize(kept);
  }

  // Drops everything that waits.
  void Clear() {
    while (!others_.empty()) {
      Forget(others_.front());
      Drop(std::move(others_.front().line));
      others_.pop_front();
    }
    while (!turns_.empty()) DropPicture(turns_.front());
  }

  // True while more than kBehindBytes of lines that nothing replaces wait. Any thread.
  bool FallingBehind() const { return behind_.load(std::memory_order_relaxed); }

  bool Empty() const { return others_.empty() && pictures_.empty(); }

  // Moves waiting lines into `batch`: at least one when any waits, up to about
  // `max_bytes`; the lines that nothing replaces first, in order, then
  // thumbnails, one id after the other.
  void Take(std::vector<Line>* batch, size_t max_bytes) {
    size_t taken = 0;
    while (!others_.empty() && (taken == 0 || taken + Bytes(others_.front().line) <= max_bytes)) {
      Entry& oldest = others_.front();
      taken += Bytes(oldest.line);
      Forget(oldest);
      batch->push_back(std::move(oldest.line));
      others_.pop_front();
    }
    if (!others_.empty()) return;
    while (!turns_.empty()) {
      auto next = pictures_.find(turns_.front());
      if (taken > 0 && taken + Bytes(next->second.line) > max_bytes) return;
      taken += Bytes(next->second.line);
      picture_bytes_ -= Bytes(next->second.line);
      batch->push_back(std::move(next->second.line));
      turns_.pop_front();
      pictures_.erase(next);
    }
  }

  // What waits, for tests and measurements.
  size_t WaitingLines() const { return others_.size() + pictures_.size(); }
  size_t WaitingBytes() const { return other_bytes_ + picture_bytes_; }
  // What waits of the lines that nothing replaces.
  size_t OtherBytes() const { return other_bytes_; }

 private:
  struct Entry {
    Line line;
    uint32_t ids[2] = {0, 0};
  };
  struct Picture {
    Line line;
    std::list<uint32_t>::iterator turn;
  };

  void AddOtherBytes(size_t bytes, bool add) {
    other_bytes_ = add ? other_bytes_ + bytes : other_bytes_ - bytes;
    behind_.store(other_bytes_ > kBehindBytes, std::memory_order_relaxed);
  }

  // Takes a line that nothing replaces out of the counts; the caller removes it.
  void Forget(const Entry& entry) {
    AddOtherBytes(Bytes(entry.line), false);
    for (uint32_t id : entry.ids) {
      if (id == 0) continue;
      auto found = counts_.find(id);
      if (found != counts_.end() && --found->second == 0) counts_.erase(found);
    }
  }

  void DropPicture(uint32_t id) {
    auto found = pictures_.find(id);
    if (found == pictures_.end()) return;
    picture_bytes_ -= Bytes(found->second.line);
    turns_.erase(found->second.turn);
    Drop(std::move(found->second.line));
    pictures_.erase(found);
  }

  static size_t Bytes(const std::string& line) { return line.size(); }
  static size_t Bytes(const std::shared_ptr<const std::string>& line) { return line ? line->size() : 0; }

  void Drop(Line&& line) {
    if constexpr (std::is_same<Line, std::string>::value) {
      if (pool_ != nullptr) pool_->Give(std::move(line));
    } else {
      line.reset();
    }
  }

  LinePool* const pool_;
  std::deque<Entry> others_;
  // How many of others_ are about each id; only ids that have some.
  std::unordered_map<uint32_t, size_t> counts_;
  // The waiting thumbnail of each id, and the ids in their turn.
  std::unordered_map<uint32_t, Picture> pictures_;
  std::list<uint32_t> turns_;
  size_t other_bytes_ = 0;
  size_t picture_bytes_ = 0;
  std::atomic<bool> behind_{false};
};

typedef BasicEventQueue<std::string> EventQueue;

}  // namespace host

#endif  // HOST_EVENT_QUEUE_H
