/*
 * Hands items from producers to consumers in order through a queue guarded by one mutex. An
 * enqueue signals one waiter, and a dequeue blocks until it can take the front item.
 */
#ifndef KORVATH_BASE_SYNCEDQUEUE_H
#define KORVATH_BASE_SYNCEDQUEUE_H

#include <cstddef>
#include <deque>
#include <queue>

#include "nc_korvath/base/thread.h"

namespace korvath {

// A blocking first-in first-out queue.
template <class T>
class CSynchronizedQueue {
 public:
  void enqueue(const T& item) {
    scoped_lock<mutex> guard(m_mutex);
    m_queue.push(item);
    m_cond.notify_one();
  }

  // Waits while the queue is empty.
  T dequeue() {
    // The wait releases m_mutex so that producers can get in, and the emptiness test repeats
    // because another consumer may have taken the item first.
    scoped_lock<mutex> guard(m_mutex);
    while (m_queue.empty()) m_cond.wait(m_mutex);
    T item = m_queue.front();
    m_queue.pop();
    return item;
  }

  size_t size() {
    scoped_lock<mutex> guard(m_mutex);
    return m_queue.size();
  }

  void clear() {
    scoped_lock<mutex> guard(m_mutex);
    while (!m_queue.empty()) m_queue.pop();
  }

 private:
  std::queue<T, std::deque<T> > m_queue;
  mutex m_mutex;
  condition_variable m_cond;
};

}  // namespace korvath

#endif  // KORVATH_BASE_SYNCEDQUEUE_H
