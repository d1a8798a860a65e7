#include "pp/lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pp {

namespace {

void check(int result, const char* what) {
#ifdef PP_LOCK_ERRORCHECK
  if (result != 0) {
    std::fprintf(stderr, "pp::Lock: %s failed: %s\n", what, std::strerror(result));
    std::abort();
  }
#else
  (void)result;
  (void)what;
#endif
}

}  // namespace

Lock::Lock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
#ifdef PP_LOCK_ERRORCHECK
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
#elif defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  // Locks are held for moments: a thread that finds one taken spins a little before it
  // sleeps, since going to sleep and being woken costs far more than the wait.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#else
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
#endif
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

Lock::~Lock() { pthread_mutex_destroy(&mutex_); }

void Lock::Acquire() { check(pthread_mutex_lock(&mutex_), "lock"); }

void Lock::Release() { check(pthread_mutex_unlock(&mutex_), "unlock"); }

}  // namespace pp
