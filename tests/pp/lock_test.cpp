/*
 * Eight threads add to a plain counter under one lock, so a lost update would leave it below 8 x
 * 10000 = 80000.
 */
#include "pp/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(PpLock, SerialisesThreads) {
  pp::Lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        pp::AutoLock guard(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

#ifdef PP_LOCK_ERRORCHECK
// Built only with PP_LOCK_ERRORCHECK, as relocking must abort here.
TEST(PpLockDeathTest, RelockAbortsInTestBuilds) {
  EXPECT_DEATH(
      {
        pp::Lock lock;
        lock.Acquire();
        lock.Acquire();
      },
      "lock failed");
}
#endif
