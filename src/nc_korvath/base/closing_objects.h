#ifndef KORVATH_BASE_CLOSING_OBJECTS_H
#define KORVATH_BASE_CLOSING_OBJECTS_H

#include <deque>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// A container's objects whose close has begun and not yet finished, by token, oldest
// first. The token's number is given back when the close begins, so the page can make a
// new object under it at once, while the work queued for the old object before its close
// still finds it here. The container's lock guards it.
template <class T>
class ClosingObjects {
 public:
  typedef std::map<Token, boost::shared_ptr<T> > Live;

  // Under the container's lock: the live object under the token starts closing, and its
  // number is given back; false when none is live.
  bool begin(Live& live, Token t) {
    typename Live::iterator it = live.find(t);
    if (it == live.end()) return false;
    m_objects[t].push_back(it->second);
    live.erase(it);
    token::dealloc(t);
    return true;
  }

  // Under the container's lock: the object that work queued under the token acts on, the
  // oldest one closing under it, else the live one; empty when neither is.
  boost::shared_ptr<T> find(const Live& live, Token t) const {
    typename Objects::const_iterator closing = m_objects.find(t);
    if (closing != m_objects.end()) return closing->second.front();
    typename Live::const_iterator it = live.find(t);
    return it == live.end() ? boost::shared_ptr<T>() : it->second;
  }

  // Closes the oldest object closing under the token, outside the container's `lock` (the
  // object's close may call back into the container); false when none is closing. It is
  // found while it closes, so that what its members say meanwhile is still its own.
  bool finish(mutex& lock, Token t) {
    boost::shared_ptr<T> closing;
    {
      scoped_lock<mutex> guard(lock);
      typename Objects::const_iterator it = m_objects.find(t);
      if (it == m_objects.end()) return false;
      closing = it->second.front();
    }
    closing->close();
    scoped_lock<mutex> guard(lock);
    typename Objects::iterator it = m_objects.find(t);
    if (it == m_objects.end() || it->second.front() != closing) return true;  // taken by a clear
    it->second.pop_front();
    if (it->second.empty()) m_objects.erase(it);
    return true;
  }

  // Under the container's lock: every object still closing, each once; none is left.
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
