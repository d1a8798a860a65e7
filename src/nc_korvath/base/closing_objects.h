#ifndef KORVATH_BASE_CLOSING_OBJECTS_H
#define KORVATH_BASE_CLOSING_OBJECTS_H

#include <deque>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/types.h"

namespace korvath {

// The objects of a container whose close has begun and not yet finished, by token, oldest
// first. The container gives a token's number back when the close begins, so the page can
// make a new object under it at once, while the work queued for the old object before its
// close still finds it here. The container's lock guards it.
template <class T>
class ClosingObjects {
 public:
  void add(Token t, const boost::shared_ptr<T>& object) { m_objects[t].push_back(object); }

  // The oldest object closing under the token; empty when none is.
  boost::shared_ptr<T> oldest(Token t) const {
    typename Objects::const_iterator it = m_objects.find(t);
    return it == m_objects.end() ? boost::shared_ptr<T>() : it->second.front();
  }

  // Forgets the oldest object closing under the token.
  void dropOldest(Token t) {
    typename Objects::iterator it = m_objects.find(t);
    if (it == m_objects.end()) return;
    it->second.pop_front();
    if (it->second.empty()) m_objects.erase(it);
  }

  // Every object still closing, each once; the record is left empty.
  std::vector<boost::shared_ptr<T> > takeAll() {
    std::vector<boost::shared_ptr<T> > all;
    for (typename Objects::iterator it = m_objects.begin(); it != m_objects.end(); ++it) {
      all.insert(all.end(), it->second.begin(), it->second.end());
    }
    m_objects.clear();
    return all;
  }

 private:
  typedef std::map<Token, std::deque<boost::shared_ptr<T> > > Objects;
  Objects m_objects;  // never holds an empty queue
};

}  // namespace korvath

#endif  // KORVATH_BASE_CLOSING_OBJECTS_H
