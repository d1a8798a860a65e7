#ifndef TESTS_SUPPORT_THREAD_COUNT_H
#define TESTS_SUPPORT_THREAD_COUNT_H

// How many threads the process has, as the kernel lists them: an oracle for "this started
// no thread", independent of the code under test.

#include <dirent.h>

namespace test_support {

// The entries of /proc/self/task; -1 when it cannot be read.
inline int ProcessThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_THREAD_COUNT_H
