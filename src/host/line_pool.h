#ifndef HOST_LINE_POOL_H
#define HOST_LINE_POOL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace host {

// The strings of lines that have been written, replaced or dropped, kept for
// the next lines to be queued. A line is made on one thread and done with on
// another: freed there, its memory would go back to the system and fresh
// pages be faulted in for the next one, at a cost far above the copy.
// Bounded, so that what it keeps after a burst stays small. Not locked: its
// owner guards it.
class LinePool {
 public:
  static constexpr size_t kMaxStrings = 64;
  static constexpr size_t kMaxBytes = 8u << 20;
  // A string longer than this goes: one huge line must not stay in memory.
  static constexpr size_t kMaxStringBytes = 1u << 20;
  // Smaller ones cost the allocator little wherever they are freed.
  static constexpr size_t kMinStringBytes = 4u << 10;

  // An empty string, with room where one is kept.
  std::string Take() {
    if (kept_.empty()) return std::string();
    std::string line = std::move(kept_.back());
    kept_.pop_back();
    bytes_ -= line.capacity();
    line.clear();
    return line;
  }

  void Give(std::string&& line) {
    const size_t room = line.capacity();
    if (room < kMinStringBytes || room > kMaxStringBytes || kept_.size() >= kMaxStrings || bytes_ + room > kMaxBytes) {
      std::string().swap(line);
      return;
    }
    bytes_ += room;
    kept_.push_back(std::move(line));
  }

  size_t kept() const { return kept_.size(); }

 private:
  std::vector<std::string> kept_;
  size_t bytes_ = 0;
};

}  // namespace host

#endif  // HOST_LINE_POOL_H
