/*
 * Numbers each entry and builds its message once, so all readers share the same text. Add appends
 * and After searches back from the newest, so a page that remembers its last seq gets just what
 * came since.
 */
#include "host/web/class_log.h"

#include "host/web/json_out.h"

namespace host {
namespace web {

void ClassLog::Add(int64_t now, const char* member, const std::string& value, ClassChanges* changed) {
  const uint64_t seq = ++seq_;
  JsonObject entry;
  entry.Str("Host", "log").Num("Seq", static_cast<int64_t>(seq)).Num("At", now).Raw(member, value);
  entries_.push_back(Entry{seq, std::make_shared<const std::string>(entry.Done())});
  // The 501st entry pushes out the oldest. Numbers are not reused, so a reader far behind starts
  // at the oldest one kept.
  if (entries_.size() > kEntries) entries_.pop_front();
  changed->push_back(ClassRef::Of(ClassRef::kLog));
}

void ClassLog::After(uint64_t after, std::vector<SharedText>* entries, uint64_t* last) const {
  // Entries are in order of seq: those after `after` are the last ones.
  size_t first = entries_.size();
  while (first > 0 && entries_[first - 1].seq > after) --first;
  for (size_t i = first; i < entries_.size(); ++i) {
    entries->push_back(entries_[i].message);
    *last = entries_[i].seq;
  }
}

}  // namespace web
}  // namespace host
