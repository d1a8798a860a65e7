/*
 * Checks a thread that owns a message loop: the order posted work runs in, what a join does to
 * work posted before and after it, delayed and cancellable work, and which loop a thread sees as
 * its own. The tests wrap a lambda with Task, post it through message_loop(), and learn that it
 * ran from a Signal or from Join. Results that posted work leaves in plain variables are read only
 * after such a wait, so they need no lock of their own.
 */
#include "pp/simple_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "pp/errors.h"
#include "pp/test_signal.h"

namespace {

// The lambda is mutable so that a callable whose call operator is not const can be held too; the
// int32_t result is dropped.
template <typename F>
pp::CompletionCallback Task(F function) {
  return pp::CompletionCallback([function](int32_t) mutable { function(); });
}

TEST(SimpleThread, WorkFromManyPostersRunsOnTheLoopInEachPostersOrder) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  constexpr int kPosters = 8;
  constexpr int kEach = 500;
  std::vector<std::pair<int, int>> ran;  // touched on the loop thread only
  std::vector<std::thread::id> threads_seen;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(thread.message_loop().PostWork(Task([&ran, &threads_seen, p, i] {
                    ran.emplace_back(p, i);
                    threads_seen.push_back(std::this_thread::get_id());
                  })),
                  PP_OK);
      }
    });
  }
  // The posters have to finish before the loop is joined: a post that came after the join would be
  // refused, and the total would fall short of 8 * 500 = 4000.
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(thread.Join());  // runs what was posted before it

  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosters * kEach));
  // next[p] is the number expected next from poster p. Posters may interleave freely: (0,0),
  // (1,0), (0,1) passes, while (0,1) before (0,0) fails.
  std::vector<int> next(kPosters, 0);
  for (const auto& item : ran) {
    EXPECT_EQ(item.second, next[item.first]) << "poster " << item.first;
    // Set from the item seen, not counted up, so one gap gives one failure: if 3 is missing, 4
    // fails against 3, and 5 then matches again.
    next[item.first] = item.second + 1;
  }
  for (const auto& id : threads_seen) {
    EXPECT_EQ(id, threads_seen.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SimpleThread, WorkPostedFromTheLoopItselfRunsLaterNeverInline) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  std::vector<int> order;
  testing_wait::Signal done;
  thread.message_loop().PostWork(Task([&] {
    order.push_back(1);
    thread.message_loop().PostWork(Task([&] {
      order.push_back(3);
      done.Raise();
    }));
    // Pushed after the inner post, so work run inline would give 1, 3, 2.
    order.push_back(2);
  }));
  ASSERT_TRUE(done.WaitFor());
  thread.Join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SimpleThread, JoinEndsTheLoopAfterEarlierWorkAndRefusesLaterWork) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  std::atomic<int> ran{0};
  // Work may wait in the loop before the thread starts.
  thread.message_loop().PostWork(Task([&] { ++ran; }));
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  // The sleep holds the loop up, so the ten posts below normally still wait in the queue when Join
  // is called. The total is 1 before the start + 1 here + 10 = 12.
  thread.message_loop().PostWork(Task([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++ran;
  }));
  for (int i = 0; i < 10; ++i) thread.message_loop().PostWork(Task([&] { ++ran; }));
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(ran.load(), 12);

  EXPECT_EQ(thread.message_loop().PostWork(Task([&] { ++ran; })), PP_ERROR_FAILED);
  EXPECT_TRUE(thread.Join());
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(ran.load(), 12);
}

TEST(SimpleThread, JoinOfAThreadNeverStartedReturnsAtOnceAndOnItselfRefuses) {
  pp::SimpleThread idle(pp::InstanceHandle(1));
  EXPECT_TRUE(idle.Join());

  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  // Starts at -1, so that a Join which never returned an answer differs from one that refused (0).
  std::atomic<int> self_join{-1};
  testing_wait::Signal done;
  thread.message_loop().PostWork(Task([&] {
    self_join = thread.Join() ? 1 : 0;
    done.Raise();
  }));
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(self_join.load(), 0);
}

TEST(SimpleThread, PostWorkTakesOnlyNonBlockingWorkAndNoNegativeDelay) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  EXPECT_EQ(thread.message_loop().PostWork(pp::BlockUntilComplete()), PP_ERROR_BADARGUMENT);
  EXPECT_EQ(thread.message_loop().PostWork(Task([] {}), -1), PP_ERROR_BADARGUMENT);
  EXPECT_EQ(pp::MessageLoop().PostWork(Task([] {})), PP_ERROR_FAILED);
  EXPECT_EQ(pp::MessageLoop().PostWork(Task([] {}), 10), PP_ERROR_FAILED);
}

TEST(SimpleThread, DelayedWorkRunsByItsDeadlineAfterTheWorkAlreadyQueued) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  std::vector<int> order;  // touched on the loop thread only
  testing_wait::Signal done;
  std::thread::id ran_on;
  // Posted before the thread runs: all of it is queued when the loop starts. Deadlines
  // are 100 ms apart, so that a slow machine (an emulator) posting them does not reorder them.
  thread.message_loop().PostWork(Task([&] {
    // Posted first but due last: once it has raised the signal, the three others must have run, or
    // the order check below fails.
    order.push_back(300);
    ran_on = std::this_thread::get_id();
    done.Raise();
  }), 300);
  thread.message_loop().PostWork(Task([&] { order.push_back(100); }), 100);
  thread.message_loop().PostWork(Task([&] { order.push_back(200); }), 200);
  thread.message_loop().PostWork(Task([&] { order.push_back(0); }));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(done.WaitFor());
  thread.Join();
  EXPECT_EQ(order, (std::vector<int>{0, 100, 200, 300}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SimpleThread, WorkStillWaitingForItsDelayWhenTheLoopEndsNeverRuns) {
  std::atomic<int> ran{0};
  {
    pp::SimpleThread thread(pp::InstanceHandle(1));
    ASSERT_TRUE(thread.Start());
    // Ten minutes, far longer than the test, so a run could only come from the loop's end flushing
    // delayed work early.
    EXPECT_EQ(thread.message_loop().PostWork(Task([&] { ++ran; }), 10 * 60 * 1000), PP_OK);
    // The loop takes other work meanwhile.
    testing_wait::Signal other;
    thread.message_loop().PostWork(Task([&] { other.Raise(); }));
    ASSERT_TRUE(other.WaitFor());
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.message_loop().PostWork(Task([&] { ++ran; }), 1), PP_ERROR_FAILED);
  }
  EXPECT_EQ(ran.load(), 0);
}

// Work that turns out not to be needed: cancelled, it never runs and what it holds is let
// go of at once, not when its delay would have passed; a cancel after it ran changes nothing.
TEST(SimpleThread, CancelledWorkNeverRunsAndIsLetGoOfAtOnce) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  pp::MessageLoop loop = thread.message_loop();
  // An id of 0 means refused: here for a null loop, a blocking callback and a delay of 0.
  EXPECT_EQ(pp::MessageLoop().PostCancelableWork(Task([] {}), 10), 0u);
  EXPECT_EQ(loop.PostCancelableWork(pp::BlockUntilComplete(), 10), 0u);
  EXPECT_EQ(loop.PostCancelableWork(Task([] {}), 0), 0u);

  std::atomic<int> cancelledRan{0};
  const std::shared_ptr<int> held = std::make_shared<int>(0);
  const uint64_t cancelled = loop.PostCancelableWork(Task([&cancelledRan, held] { ++cancelledRan; }), 10 * 60 * 1000);
  ASSERT_NE(cancelled, 0u);
  // Two owners: `held` itself and the copy inside the queued task. The count must be back at 1 as
  // soon as CancelWork returns, with no turn of the loop awaited.
  EXPECT_EQ(held.use_count(), 2);
  loop.CancelWork(cancelled);
  EXPECT_EQ(held.use_count(), 1);

  testing_wait::Signal ran;
  const uint64_t kept = loop.PostCancelableWork(Task([&] { ran.Raise(); }), 20);
  ASSERT_NE(kept, 0u);
  ASSERT_NE(kept, cancelled);
  ASSERT_TRUE(ran.WaitFor());
  // One id has already run and the other is already cancelled; neither call may disturb the loop,
  // which still joins.
  loop.CancelWork(kept);
  loop.CancelWork(cancelled);
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(cancelledRan.load(), 0);
}

TEST(SimpleThread, GetCurrentNamesTheLoopOfTheCallingThread) {
  EXPECT_TRUE(pp::MessageLoop::GetCurrent().is_null());
  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  pp::MessageLoop seen;
  testing_wait::Signal done;
  thread.message_loop().PostWork(Task([&] {
    seen = pp::MessageLoop::GetCurrent();
    done.Raise();
  }));
  ASSERT_TRUE(done.WaitFor());
  thread.Join();
  EXPECT_TRUE(seen == thread.message_loop());
  EXPECT_FALSE(seen == pp::MessageLoop());
}

}  // namespace
