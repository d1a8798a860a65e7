#ifndef KORVATH_BASE_THREAD_H
#define KORVATH_BASE_THREAD_H

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace korvath {

// Recursive mutex: the holder may lock it again and must unlock as often.
class mutex {
 public:
  mutex();
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

  pthread_mutex_t* native() { return &m; }

 private:
  pthread_mutex_t m;
};

template <class M>
class scoped_lock {
 public:
  explicit scoped_lock(M& m) : m_(m), m_locked(false) { lock(); }
  ~scoped_lock() { unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

  void lock() {
    if (!m_locked) {
      m_.lock();
      m_locked = true;
    }
  }
  void unlock() {
    if (m_locked) {
      m_.unlock();
      m_locked = false;
    }
  }
  bool locked() const { return m_locked; }

 private:
  M& m_;
  bool m_locked;
};

class condition_variable {
 public:
  condition_variable();
  ~condition_variable();
  condition_variable(const condition_variable&) = delete;
  condition_variable& operator=(const condition_variable&) = delete;

  // The mutex must be held exactly once by the caller.
  bool wait(mutex& m);
  // False when the time ran out.
  bool wait(mutex& m, unsigned long ms);
  void notify_one();
  void notify_all();

 private:
  pthread_cond_t m_cond;
};

// Auto-reset event without a count: a set with nobody waiting is remembered once.
class waitable_event {
 public:
  static boost::shared_ptr<waitable_event> create();

  bool wait();
  // False when the time ran out before the event was set.
  bool wait(unsigned long ms);
  void set();

 private:
  waitable_event() : m_set(false) {}

  condition_variable m_cond;
  mutex m_lock;
  bool m_set;
};

class thread : public boost::enable_shared_from_this<thread> {
 public:
  typedef void* (*entry_function)(void*);

  static boost::shared_ptr<thread> create(const char* name, entry_function entry, void* arg, unsigned* id);
  static boost::shared_ptr<thread> create(entry_function entry, void* arg, unsigned* id);
  static boost::shared_ptr<thread> current_thread();
  static bool equals(const boost::shared_ptr<thread>& a, const boost::shared_ptr<thread>& b);
  static void exit(void* value);
  static void sleep(unsigned long ms);
  static void yield();

  static unsigned atomic_increment(volatile unsigned* v);
  static unsigned atomic_decrement(volatile unsigned* v);
  static unsigned atomic_exchange(volatile unsigned* v, unsigned value);
  // Increments until the value is neither 0 nor 0xFFFFFFFF.
  static unsigned next_valid_value(volatile unsigned* v);

  static void initialize();
  static void deinitialize();
  static void stats();

  ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  void join(void** result);
  unsigned get_id() const { return m_id; }
  std::string name() const { return m_name; }

  // Guards the registries and every process-unique id counter of the library. Never
  // destroyed: detached threads may still use it while the program exits.
  static mutex& m_class_lock;
  static const boost::shared_ptr<thread> Null;

 protected:
  boost::shared_ptr<thread> self();

 private:
  typedef std::map<int, boost::weak_ptr<thread> > registry;

  thread(const char* name, entry_function entry, void* arg);
  explicit thread(pthread_t handle);

  static void* start_routine(void* arg);
  static void add(registry& r, const boost::shared_ptr<thread>& t);
  static void remove(registry& r, unsigned id);

  unsigned m_id;
  std::string m_name;
  pthread_t* m_pthread;
  entry_function m_user_thread_function;
  void* m_user_thread_arg;
  bool m_must_detach;
  // A join has begun: the platform thread is joined once only.
  bool m_joined;

  static volatile unsigned m_next_id;
  // Heap-held and never destroyed, for the same reason as the class lock.
  static registry& m_threads;
  static registry& m_live_threads;

  friend class thread_test_access;
};

}  // namespace korvath

#endif  // KORVATH_BASE_THREAD_H
