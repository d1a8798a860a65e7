#include "nc_korvath/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nc_korvath/base/syncedqueue.h"
#include "support/wait_until.h"

namespace korvath {
// Reaches the id counter so that the wrap can be tested.
class thread_test_access {
 public:
  // Sets the id counter; the value it had.
  static unsigned setNextId(unsigned v) {
    scoped_lock<mutex> guard(thread::m_class_lock);
    const unsigned old = thread::m_next_id;
    thread::m_next_id = v;
    return old;
  }
};
}  // namespace korvath

namespace {

using korvath::mutex;
using korvath::scoped_lock;

TEST(Mutex, RecursiveDepthHoldsAgainstOtherThreads) {
  mutex m;
  m.lock();
  m.lock();
  m.unlock();  // still held once

  std::atomic<bool> acquired(false);
  std::thread other([&] {
    m.lock();
    acquired = true;
    m.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  m.unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(Mutex, ScopedLockUnlocksOnlyWhatItHolds) {
  mutex m;
  {
    scoped_lock<mutex> guard(m);
    EXPECT_TRUE(guard.locked());
    guard.unlock();
    guard.unlock();
    EXPECT_FALSE(guard.locked());
    guard.lock();
    guard.lock();  // one level only
  }
  EXPECT_TRUE(m.try_lock());
  std::atomic<bool> other_got_it(false);
  std::thread t([&] {
    other_got_it = m.try_lock();
  });
  t.join();
  EXPECT_FALSE(other_got_it);
  m.unlock();
}

void* recordName(void* arg) {
  *static_cast<std::string*>(arg) = korvath::thread::current_thread()->name();
  return arg;
}

TEST(Thread, CreateRunsEntryAfterRegistrationAndJoins) {
  std::string seen;
  unsigned id = 0;
  boost::shared_ptr<korvath::thread> t = korvath::thread::create("worker", &recordName, &seen, &id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->get_id(), id);
  EXPECT_EQ(t->name(), "worker");
  void* result = nullptr;
  t->join(&result);
  EXPECT_EQ(result, &seen);
  // The entry found its own record, not an adopted one.
  EXPECT_EQ(seen, "worker");
}

TEST(Thread, CreateWithoutNameOrIdOut) {
  std::string seen;
  boost::shared_ptr<korvath::thread> t = korvath::thread::create(&recordName, &seen, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name(), "unknown");
  t->join(nullptr);
}

void* returnArg(void* arg) { return arg; }

TEST(Thread, ASecondJoinDoesNothing) {
  int a = 0, b = 0;
  boost::shared_ptr<korvath::thread> first = korvath::thread::create("first", &returnArg, &a, nullptr);
  ASSERT_TRUE(first);
  void* result = nullptr;
  first->join(&result);
  EXPECT_EQ(result, &a);

  // A thread started now usually gets the finished one's handle value: joining that value
  // again would wait for and reap the new thread.
  boost::shared_ptr<korvath::thread> second = korvath::thread::create("second", &returnArg, &b, nullptr);
  ASSERT_TRUE(second);
  result = nullptr;
  first->join(&result);
  EXPECT_EQ(result, nullptr);
  second->join(&result);
  EXPECT_EQ(result, &b);
}

TEST(Thread, CurrentThreadAdoptsOnceWhileHeld) {
  boost::shared_ptr<korvath::thread> first = korvath::thread::current_thread();
  boost::shared_ptr<korvath::thread> second = korvath::thread::current_thread();
  EXPECT_EQ(first->get_id(), second->get_id());
  EXPECT_EQ(first->name(), "system");
  const unsigned old_id = first->get_id();
  first.reset();
  second.reset();
  EXPECT_NE(korvath::thread::current_thread()->get_id(), old_id);
}

TEST(Thread, IdsSkipZeroAndAllOnes) {
  volatile unsigned counter = 0xFFFFFFFDu;
  EXPECT_EQ(korvath::thread::next_valid_value(&counter), 0xFFFFFFFEu);
  EXPECT_EQ(korvath::thread::next_valid_value(&counter), 1u);
  EXPECT_EQ(korvath::thread::next_valid_value(&counter), 2u);
  // The thread records use the same rule. The counter is process-wide: put back as found.
  const unsigned saved = korvath::thread_test_access::setNextId(0xFFFFFFFEu);
  EXPECT_EQ(korvath::thread::current_thread()->get_id(), 1u);
  korvath::thread_test_access::setNextId(saved);
}

TEST(Thread, SleepOfAnHourDoesNotWrap) {
  // 4295 s * 1000 * 1000 overflows 32 bits; a wrapped product would sleep ~0.7 s. Run it in
  // a thread and only check that it is still asleep after a short while.
  std::atomic<bool> woke(false);
  std::thread sleeper([&] {
    korvath::thread::sleep(4295000ul);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(woke);
  sleeper.detach();
}

TEST(WaitableEvent, SetIsRememberedOnceWithoutCount) {
  boost::shared_ptr<korvath::waitable_event> e = korvath::waitable_event::create();
  e->set();
  EXPECT_TRUE(e->wait());
  e->set();
  e->set();
  EXPECT_TRUE(e->wait());
  EXPECT_FALSE(e->wait(50));  // the second set was not counted
}

TEST(WaitableEvent, WaitBlocksUntilSet) {
  boost::shared_ptr<korvath::waitable_event> e = korvath::waitable_event::create();
  std::atomic<bool> done(false);
  std::thread waiter([&] {
    e->wait();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  e->set();
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(SynchronizedQueue, OneEnqueueWakesExactlyOneConsumer) {
  korvath::CSynchronizedQueue<int> q;
  std::atomic<int> started(0), taken(0);
  std::vector<std::thread> consumers;
  for (int i = 0; i < 2; ++i) {
    consumers.emplace_back([&] {
      ++started;
      int v = q.dequeue();
      if (v >= 0) ++taken;
    });
  }
  // Whether or not both are waiting yet, one item goes to one of them only.
  EXPECT_TRUE(test_support::WaitUntil([&] { return started == 2; }));
  q.enqueue(7);
  EXPECT_TRUE(test_support::WaitUntil([&] { return taken == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second taker would show here
  EXPECT_EQ(taken, 1);
  q.enqueue(-1);  // releases the other consumer
  for (auto& c : consumers) c.join();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(q.size(), 0u);
}

TEST(SynchronizedQueue, FirstInFirstOut) {
  korvath::CSynchronizedQueue<int> q;
  for (int i = 0; i < 5; ++i) q.enqueue(i);
  EXPECT_EQ(q.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q.dequeue(), i);
  q.clear();
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
