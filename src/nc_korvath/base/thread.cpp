/*
 * Wraps POSIX threads, mutexes and condition variables, and keeps a record for each thread it
 * starts or is asked to identify. A started thread first waits on the class lock until create has
 * stored its handle, then enters the live registry, runs its entry function and leaves that
 * registry. Registries hold weak pointers, so a record lives only while a caller or the running
 * thread holds it; its destructor detaches a started thread nobody joined. One class lock guards
 * the registries and the atomic helpers that produce ids.
 */
#include "nc_korvath/base/thread.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvath {

// ---- mutex ----

mutex::mutex() {
  // Recursive because holders of the class lock call methods that take it again: current_thread,
  // for example, builds a record whose id comes from atomic_increment.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &attr);
  pthread_mutexattr_destroy(&attr);
}

mutex::~mutex() { pthread_mutex_destroy(&m); }

void mutex::lock() { pthread_mutex_lock(&m); }

void mutex::unlock() { pthread_mutex_unlock(&m); }

bool mutex::try_lock() { return pthread_mutex_trylock(&m) == 0; }

// ---- condition_variable ----

condition_variable::condition_variable() { pthread_cond_init(&m_cond, nullptr); }

condition_variable::~condition_variable() { pthread_cond_destroy(&m_cond); }

bool condition_variable::wait(mutex& m) { return pthread_cond_wait(&m_cond, m.native()) == 0; }

bool condition_variable::wait(mutex& m, unsigned long ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The platform wants an absolute wall-clock deadline with tv_nsec below one second, so the
  // excess carries into tv_sec: 700000000 ns plus 1500 ms gives 1200000000, hence 2 more seconds
  // and 200000000 ns.
  uint64_t nsec = static_cast<uint64_t>(deadline.tv_nsec) + static_cast<uint64_t>(ms % 1000) * 1000000u;
  deadline.tv_sec += static_cast<time_t>(ms / 1000 + nsec / 1000000000u);
  deadline.tv_nsec = static_cast<long>(nsec % 1000000000u);
  return pthread_cond_timedwait(&m_cond, m.native(), &deadline) == 0;
}

void condition_variable::notify_one() { pthread_cond_signal(&m_cond); }

void condition_variable::notify_all() { pthread_cond_broadcast(&m_cond); }

// ---- waitable_event ----

boost::shared_ptr<waitable_event> waitable_event::create() {
  return boost::shared_ptr<waitable_event>(new waitable_event());
}

bool waitable_event::wait() {
  scoped_lock<mutex> guard(m_lock);
  // Loop so that a spurious wake-up does not pass for a set.
  while (!m_set) m_cond.wait(m_lock);
  // Cleared in the same hold that saw it, so one set releases one waiter.
  m_set = false;
  return true;
}

bool waitable_event::wait(unsigned long ms) {
  scoped_lock<mutex> guard(m_lock);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // The remaining time is worked out anew after each wake-up, on a clock that wall-time changes do
  // not move; with ms 0 this only polls the flag.
  while (!m_set) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative, and the unsigned sum wraps back: from 1.9 s to 3.1 s
    // gives 2000 - 800 = 1200.
    uint64_t elapsed = static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000u +
                       static_cast<uint64_t>((now.tv_nsec - start.tv_nsec) / 1000000);
    if (elapsed >= ms) break;
    m_cond.wait(m_lock, static_cast<unsigned long>(ms - elapsed));
  }
  bool was_set = m_set;
  m_set = false;
  return was_set;
}

void waitable_event::set() {
  scoped_lock<mutex> guard(m_lock);
  m_set = true;
  m_cond.notify_one();
}

// ---- thread ----

mutex& thread::m_class_lock = *new mutex;
const boost::shared_ptr<thread> thread::Null;
volatile unsigned thread::m_next_id = 0;
thread::registry& thread::m_threads = *new registry;
thread::registry& thread::m_live_threads = *new registry;

namespace {

// The strong pointer keeps the record alive until the new thread runs, even if the creator drops
// its own.
struct my_thread_arg {
  boost::shared_ptr<thread> m_thread;
};

}  // namespace

thread::thread(const char* name, entry_function entry, void* arg)
    : m_id(next_valid_value(&m_next_id)),
      m_name(name),
      m_pthread(nullptr),
      m_user_thread_function(entry),
      m_user_thread_arg(arg),
      m_must_detach(true),
      m_joined(false) {}

thread::thread(pthread_t handle)
    : m_id(next_valid_value(&m_next_id)),
      m_name("system"),
      m_pthread(new pthread_t(handle)),
      m_user_thread_function(nullptr),
      m_user_thread_arg(nullptr),
      m_must_detach(false),
      m_joined(false) {}

thread::~thread() {
  if (m_pthread) {
    // A joined thread is gone: detaching it again would be undefined.
    if (m_must_detach && !m_joined) pthread_detach(*m_pthread);
    delete m_pthread;
  }
  remove(m_threads, m_id);
}

boost::shared_ptr<thread> thread::create(const char* name, entry_function entry, void* arg, unsigned* id) {
  boost::shared_ptr<thread> t(new thread(name, entry, arg));
  my_thread_arg* start = new my_thread_arg;
  start->m_thread = t;

  scoped_lock<mutex> guard(m_class_lock);
  pthread_t handle;
  if (pthread_create(&handle, nullptr, &thread::start_routine, start) != 0) {
    // No thread took over the argument, so it is freed here; on success start_routine deletes it.
    delete start;
    return boost::shared_ptr<thread>();
  }
  t->m_pthread = new pthread_t(handle);
  add(m_threads, t);
  if (id) *id = t->m_id;
  return t;
}

boost::shared_ptr<thread> thread::create(entry_function entry, void* arg, unsigned* id) {
  return create("unknown", entry, arg, id);
}

void* thread::start_routine(void* arg) {
  // Wait until create has recorded the handle and registered the record.
  m_class_lock.lock();
  m_class_lock.unlock();

  my_thread_arg* start = static_cast<my_thread_arg*>(arg);
  boost::shared_ptr<thread> t = start->m_thread;
  delete start;

  add(m_live_threads, t);
  void* result = t->m_user_thread_function(t->m_user_thread_arg);
  remove(m_live_threads, t->m_id);
  // If nobody else holds the record, its destructor runs here and the thread detaches itself.
  t.reset();
  return result;
}

void thread::join(void** result) {
  if (!m_pthread) return;
  {
    // Joining a platform thread twice is undefined (its handle may already name another
    // thread): only the first join waits, a later or concurrent one returns at once.
    scoped_lock<mutex> guard(m_class_lock);
    if (m_joined) return;
    m_joined = true;
  }
  void* value = nullptr;
  // Joined without the class lock: the ending thread needs that lock to leave the live registry
  // and could not finish otherwise.
  if (pthread_join(*m_pthread, &value) != 0) {
    // Refused (a thread joining itself): the thread is still there to be joined.
    scoped_lock<mutex> guard(m_class_lock);
    m_joined = false;
    return;
  }
  if (result) *result = value;
}

boost::shared_ptr<thread> thread::current_thread() {
  pthread_t me = pthread_self();
  scoped_lock<mutex> guard(m_class_lock);
  registry::iterator it = m_threads.begin();
  while (it != m_threads.end()) {
    boost::shared_ptr<thread> t = it->second.lock();
    // A record can expire before its destructor gets the class lock to remove the entry. Erasing
    // invalidates the iterator, so the scan restarts; the later remove finds nothing.
    if (!t) {
      m_threads.erase(it);
      it = m_threads.begin();
      continue;
    }
    // A started thread that has finished may have left its handle value to a new thread:
    // only a record whose entry function is running can be the caller's.
    bool finished = t->m_must_detach && m_live_threads.find(it->first) == m_live_threads.end();
    if (!finished && t->m_pthread && pthread_equal(*t->m_pthread, me)) return t;
    // Advance before t goes out of scope: if t became the last reference, its destructor erases
    // this very entry.
    ++it;
  }
  // Not started here, so its destructor never detaches it. The registry holds it weakly: once
  // callers let go, the next call makes a record with a new id.
  boost::shared_ptr<thread> adopted(new thread(me));
  add(m_threads, adopted);
  return adopted;
}

bool thread::equals(const boost::shared_ptr<thread>& a, const boost::shared_ptr<thread>& b) {
  if (!a || !b || !a->m_pthread || !b->m_pthread) return false;
  return pthread_equal(*a->m_pthread, *b->m_pthread) != 0;
}

void thread::exit(void* value) { pthread_exit(value); }

void thread::sleep(unsigned long ms) {
  // 64-bit product: a long sleep must not wrap into a short one.
  uint64_t us = static_cast<uint64_t>(ms) * 1000u;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000u);
  ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
  // nanosleep writes the time left back into ts, so an interrupted sleep resumes for the rest
  // instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void thread::yield() { sched_yield(); }

unsigned thread::atomic_increment(volatile unsigned* v) {
  scoped_lock<mutex> guard(m_class_lock);
  *v = *v + 1;
  return *v;
}

unsigned thread::atomic_decrement(volatile unsigned* v) {
  scoped_lock<mutex> guard(m_class_lock);
  *v = *v - 1;
  return *v;
}

unsigned thread::atomic_exchange(volatile unsigned* v, unsigned value) {
  scoped_lock<mutex> guard(m_class_lock);
  unsigned old = *v;
  *v = value;
  return old;
}

// After 0xFFFFFFFE the counter passes over 0xFFFFFFFF and 0, and 1 is returned.
unsigned thread::next_valid_value(volatile unsigned* v) {
  unsigned value;
  do {
    value = atomic_increment(v);
  } while (value == 0 || value == 0xFFFFFFFFu);
  return value;
}

void thread::initialize() {}

void thread::deinitialize() { stats(); }

void thread::stats() {
  scoped_lock<mutex> guard(m_class_lock);
  for (registry::iterator it = m_live_threads.begin(); it != m_live_threads.end(); ++it) {
    boost::shared_ptr<thread> t = it->second.lock();
    std::string name = t ? t->name() : std::string("?");
    (void)name;  // nothing is reported
  }
}

boost::shared_ptr<thread> thread::self() { return shared_from_this(); }

void thread::add(registry& r, const boost::shared_ptr<thread>& t) {
  scoped_lock<mutex> guard(m_class_lock);
  // Ids above INT_MAX become negative keys; remove converts the same way, so both name the same
  // entry.
  r[static_cast<int>(t->m_id)] = t;
}

void thread::remove(registry& r, unsigned id) {
  scoped_lock<mutex> guard(m_class_lock);
  r.erase(static_cast<int>(id));
}

}  // namespace korvath
