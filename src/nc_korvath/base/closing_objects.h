#ifndef KORVATH_BASE_CLOSING_OBJECTS_H
#define KORVATH_BASE_CLOSING_OBJECTS_H

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// The page's close of one chat or survey, and the hand-on of what is said of it to the page.
// A hand-on runs under the lock the close takes: once mark() has returned nothing more about
// the object is handed on, and a hand-on that was under way has finished. Whoever hands on
// takes no lock of the object's container meanwhile.
class ClosedByPage {
 public:
  ClosedByPage() : m_closed(false) {}
  ClosedByPage(const ClosedByPage&) = delete;
  ClosedByPage& operator=(const ClosedByPage&) = delete;

  void mark() {
    scoped_lock<mutex> guard(m_lock);
    m_closed = true;
  }
  bool isMarked() const {
    scoped_lock<mutex> guard(m_lock);
    return m_closed;
  }
  // Runs `handOn` unless the page has closed the object; true when it ran.
  template <class F>
  bool handOnUnlessClosed(F handOn) {
    scoped_lock<mutex> guard(m_lock);
    if (m_closed) return false;
    handOn();
    return true;
  }

 private:
  mutable mutex m_lock;
  bool m_closed;
};

// A container's objects whose close has begun and not yet finished, by token, oldest
// first. The token's number is given back when the close begins, so the page can make a
// new object under it at once, while the work queued for the old object before its close
// still finds it here. The container's lock guards it.
template <class T>
class ClosingObjects {
 public:
  typedef std::map<Token, boost::shared_ptr<T> > Live;

  // The live object under the token starts closing, and its number is given back, under the
  // container's `lock`; then the page's close is marked on it, outside that lock (a hand-on
  // under way, which the mark waits for, may look the object up). False when none is live.
  bool begin(mutex& lock, Live& live, Token t) {
    boost::shared_ptr<T> closing;
    {
      scoped_lock<mutex> guard(lock);
      typename Live::iterator it = live.find(t);
      if (it == live.end()) return false;
      closing = it->second;
      m_objects[t].push_back(closing);
      live.erase(it);
      token::dealloc(t);
    }
    closing->closedByPage().mark();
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
  // Then, when nothing is left under the token, neither live nor closing, `vacated` (when
  // given) runs under the container's lock: an object made under the number meanwhile is
  // stored under that lock, so it is stored either before (and the token is not vacant) or after.
  bool finish(mutex& lock, const Live& live, Token t, const std::function<void()>& vacated) {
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
    if (it != m_objects.end() && it->second.front() == closing) {
      it->second.pop_front();
      if (it->second.empty()) m_objects.erase(it);
    }  // else taken by a clear
    if (vacated && m_objects.find(t) == m_objects.end() && live.find(t) == live.end()) vacated();
    return true;
  }

  // Under the container's lock: every object still closing.
  std::vector<boost::shared_ptr<T> > all() const {
    std::vector<boost::shared_ptr<T> > found;
    for (typename Objects::const_iterator it = m_objects.begin(); it != m_objects.end(); ++it) {
      found.insert(found.end(), it->second.begin(), it->second.end());
    }
    return found;
  }

  // Under the container's lock: every object still closing, each once; none is left.
  std::vector<boost::shared_ptr<T> > takeAll() {
    std::vector<boost::shared_ptr<T> > found = all();
    m_objects.clear();
    return found;
  }

 private:
  typedef std::map<Token, std::deque<boost::shared_ptr<T> > > Objects;
  Objects m_objects;  // never holds an empty queue
};

}  // namespace korvath

#endif  // KORVATH_BASE_CLOSING_OBJECTS_H
