#ifndef PP_LOCK_H
#define PP_LOCK_H

#include <pthread.h>

namespace pp {

// A plain, non-recursive mutex. Test builds make it error-checking, so that a
// thread locking it twice aborts at once instead of hanging.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();

 private:
  pthread_mutex_t mutex_;
};

// Holds a Lock for the life of the guard.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace pp

#endif  // PP_LOCK_H
