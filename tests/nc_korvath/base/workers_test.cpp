#include "nc_korvath/base/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace korvath {

struct workers_test_access {
  static size_t count() {
    scoped_lock<mutex> guard(workers::m_lock);
    return workers::m_workers.size();
  }
  static std::vector<unsigned> ids() {
    scoped_lock<mutex> guard(workers::m_lock);
    std::vector<unsigned> result;
    for (const auto& w : workers::m_workers) result.push_back(w.first);
    return result;
  }
  static unsigned lastId() {
    scoped_lock<mutex> guard(workers::m_lock);
    return workers::m_next_worker_id;
  }
  static void setLastId(unsigned id) {
    scoped_lock<mutex> guard(workers::m_lock);
    workers::m_next_worker_id = id;
  }
  static size_t min() { return workers::m_min; }
  static size_t max() { return workers::m_max; }
  static size_t queued() { return workers::m_jobs.size(); }
};

namespace {

typedef workers_test_access pool;
using test_support::WaitUntil;


// Jobs wait here until the test opens it (never longer than a few seconds).
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_cond.wait_for(guard, std::chrono::milliseconds(test_support::kGenerousWaitMs), [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

// Tests whose jobs refer to their locals stop the pool before those locals go.
class WorkersTest : public ::testing::Test {
 protected:
  // Also drops jobs an earlier test queued while the pool was down.
  void SetUp() override {
    workers::deinitialize();
    workers::initialize(0, 0);
    workers::deinitialize();
  }
  void TearDown() override { workers::deinitialize(); }
};

TEST_F(WorkersTest, PerformBeforeInitializeKeepsTheJobButStartsNoWorker) {
  std::shared_ptr<std::atomic<int> > ran(new std::atomic<int>(0));
  workers::Job job = [ran]() { ++*ran; };
  EXPECT_FALSE(workers::perform(job));
  EXPECT_EQ(0u, pool::count());
  EXPECT_EQ(1u, pool::queued());
  EXPECT_EQ(0, ran->load());

  workers::initialize(0, 2);
  EXPECT_TRUE(workers::perform(job));
  EXPECT_TRUE(WaitUntil([&] { return ran->load() == 2; }));
}

TEST_F(WorkersTest, NeverMoreWorkersThanTheMaximumAndEachJobRunsOnce) {
  workers::initialize(0, 2);
  Gate gate;
  std::atomic<int> running(0), most(0);
  std::vector<std::atomic<int> > runs(3);
  for (int i = 0; i < 3; ++i) {
    workers::perform([&, i]() {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.pass();
      --running;
      ++runs[i];
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return running.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(running.load(), 2);
  EXPECT_LE(pool::count(), 2u);
  gate.open();
  EXPECT_TRUE(WaitUntil([&] { return runs[0] + runs[1] + runs[2] == 3; }));
  EXPECT_LE(most.load(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, runs[i].load());
  workers::deinitialize();
}

TEST_F(WorkersTest, WorkerIdsCountUpwardsFromOne) {
  // The count is process-wide: start it as a fresh process does, and put it back after.
  const unsigned saved = pool::lastId();
  pool::setLastId(0);
  workers::initialize(0, 3);
  Gate gate;
  std::atomic<int> running(0);
  // One at a time: a worker counts as waiting until it has taken its job, so jobs queued
  // in a burst may share fewer workers.
  for (int i = 0; i < 3; ++i) {
    workers::perform([&]() {
      ++running;
      gate.pass();
    });
    EXPECT_TRUE(WaitUntil([&] { return running.load() == i + 1; }));
  }
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), pool::ids());
  gate.open();
  workers::deinitialize();
  pool::setLastId(saved);
}

TEST_F(WorkersTest, TheLastWorkerRetiresWhenIdleAtMinimumOne) {
  workers::initialize(1, 4);
  std::atomic<int> ran(0);
  workers::perform([&]() { ++ran; });
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return pool::count() == 0; }));
  unsigned before = pool::lastId();
  workers::perform([&]() { ++ran; });
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
  EXPECT_EQ(before + 1, pool::lastId());
  workers::deinitialize();
}

TEST_F(WorkersTest, ASecondInitializeKeepsTheFirstBounds) {
  workers::initialize(1, 2);
  workers::initialize(5, 6);
  EXPECT_EQ(1u, pool::min());
  EXPECT_EQ(2u, pool::max());
  workers::deinitialize();
  workers::initialize(3, 4);
  EXPECT_EQ(3u, pool::min());
  EXPECT_EQ(4u, pool::max());
}

TEST_F(WorkersTest, DeinitializeDropsQueuedJobsAndWaitsForTheWorkers) {
  workers::initialize(0, 1);
  Gate gate;
  std::atomic<bool> started(false), finished(false), secondRan(false);
  workers::perform([&]() {
    started = true;
    gate.pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finished = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  workers::perform([&]() { secondRan = true; });
  EXPECT_EQ(1u, pool::count());

  std::atomic<bool> returned(false), finishedAtReturn(false);
  std::thread stopper([&]() {
    workers::deinitialize();
    finishedAtReturn = finished.load();
    returned = true;
  });
  // The table is emptied after the queue is dropped; then deinitialize waits for the job.
  EXPECT_TRUE(WaitUntil([&] { return pool::count() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(returned.load());
  gate.open();
  stopper.join();
  EXPECT_TRUE(finishedAtReturn.load());
  EXPECT_FALSE(secondRan.load());
  EXPECT_EQ(0u, pool::queued());
  EXPECT_FALSE(workers::perform([]() {}));
}

TEST_F(WorkersTest, AnEmptyJobIsNotQueued) {
  workers::initialize(0, 1);
  EXPECT_TRUE(workers::perform(workers::Job()));
  EXPECT_EQ(0u, pool::queued());
  EXPECT_EQ(0u, pool::count());
}

// Each job is queued the moment the previous one has run, while its worker is deciding to
// retire: a worker counted in the table after deciding so would leave the job waiting.
TEST_F(WorkersTest, AJobQueuedWhileTheOnlyWorkerRetiresStillRuns) {
  workers::initialize(0, 1);
  std::atomic<int> ran(0);
  for (int round = 1; round <= 500; ++round) {
    workers::perform([&]() { ++ran; });
    // Spun, not polled: the next job must come while the worker is still deciding.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kGenerousWaitMs);
    while (ran.load() < round && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(round, ran.load());
  }
  workers::deinitialize();
}

TEST_F(WorkersTest, JobsFromManyThreads) {
  workers::initialize(1, 4);
  std::atomic<int> ran(0);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&]() {
      for (int i = 0; i < 200; ++i) workers::perform([&]() { ++ran; });
    });
  }
  for (std::thread& t : producers) t.join();
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 800; })) << ran.load();
  EXPECT_LE(pool::count(), 4u);
  workers::deinitialize();
}

}  // namespace
}  // namespace korvath
