#ifndef KORVATH_BASE_THREAD_MARK_H
#define KORVATH_BASE_THREAD_MARK_H

namespace korvath {

// Names an object in a thread's own slot for a scope, and puts back what the slot named
// before (a scope may open inside another of the same kind on the same thread).
template <class T>
class ThreadMark {
 public:
  ThreadMark(T*& slot, T* object) : m_slot(slot), m_previous(slot) { m_slot = object; }
  ~ThreadMark() { m_slot = m_previous; }
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;

 private:
  T*& m_slot;
  T* const m_previous;
};

}  // namespace korvath

#endif  // KORVATH_BASE_THREAD_MARK_H
