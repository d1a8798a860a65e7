#ifndef HOST_WEB_CLASS_LOG_H
#define HOST_WEB_CLASS_LOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/web/class_ref.h"

namespace host {
namespace web {

// What happened in the class, for every page alike: the commands pages sent, and what
// ended or was refused. The last entries are kept, each as the message that tells a page.
class ClassLog {
 public:
  static constexpr size_t kEntries = 500;

  // `what` is the entry's member: its name and its JSON value.
  void Add(int64_t now, const char* member, const std::string& value, ClassChanges* changed);
  // The entries after `after`, in order; the last one's seq in `*last`.
  void After(uint64_t after, std::vector<SharedText>* entries, uint64_t* last) const;

 private:
  struct Entry {
    uint64_t seq = 0;
    SharedText message;
  };

  std::deque<Entry> entries_;
  uint64_t seq_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_LOG_H
