#ifndef HOST_WEB_PAGE_SYNC_H
#define HOST_WEB_PAGE_SYNC_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/web/class_record.h"
#include "host/web/class_ref.h"

namespace host {
namespace web {

// What one page has yet to be told of the class: each thing that changed since the page was
// last told of it, once, in the order they first changed, told as it is when the page has
// room; and where the page is in each chat's lines and in the log. So a thing that changes
// often while the page is slow costs it one message, and what waits for a page is bounded by
// the class, whatever anyone sends. Server's thread.
class PageSync {
 public:
  // A page that opens: the snapshot mark, everything in the class, then the end of the snapshot.
  void Begin(const std::vector<ClassRef>& everything);
  // `ref` changed: the page is told of it, unless it is told of it already.
  void Mark(const ClassRef& ref);
  // The page asked to be answered once it has been told what changed before: the answer
  // waits behind it (an earlier echo that waits is answered no more).
  void Echo(const std::string& n);
  bool Waiting() const { return header_ || !order_.empty(); }
  // The next messages the page is told (one thing's, or the lines it has not had): false when
  // nothing waits.
  bool Next(ClassRecord& record, std::vector<SharedText>* out);
  // Things waiting to be told, for tests.
  size_t WaitingThings() const { return order_.size(); }

 private:
  std::list<ClassRef> order_;
  std::unordered_map<ClassRef, std::list<ClassRef>::iterator, ClassRefHash> waiting_;
  // What the page was told is there: a thing gone is told only to a page that had it.
  std::unordered_set<ClassRef, ClassRefHash> told_;
  std::map<uint32_t, uint64_t> lines_;  // chat -> the last line told
  uint64_t log_ = 0;                    // the last log entry told
  bool header_ = false;                 // the snapshot mark waits
  std::string echo_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_SYNC_H
