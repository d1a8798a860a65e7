#ifndef TESTS_SUPPORT_LOOPBACK_NAMESPACE_H
#define TESTS_SUPPORT_LOOPBACK_NAMESPACE_H

// Runs a test again inside a network namespace of its own in which only the
// loopback is up, so that whatever the code under test resolves or connects
// to, nothing leaves the machine. Use RUN_IN_LOOPBACK_NAMESPACE() as the
// first statement of the test: outside the namespace it re-runs the test in
// a child process and reports the child's result; inside it does nothing.

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace testing_netns {

constexpr const char kInsideVariable[] = "KORVATH_TEST_LOOPBACK_NETNS";

inline bool InsideLoopbackNamespace() { return std::getenv(kInsideVariable) != nullptr; }

// Runs `argv` with `extraEnv` added to the environment: its exit status, or
// -1 when it could not start, ended by a signal or outlived `limit`.
inline int RunChild(const std::vector<std::string>& argv, const std::string& extraEnv,
                    std::chrono::seconds limit) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  if (!extraEnv.empty()) env.push_back(const_cast<char*>(extraEnv.c_str()));
  env.push_back(nullptr);

  pid_t child = -1;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  if (!test_support::WaitForChild(child, &status, static_cast<int>(std::chrono::milliseconds(limit).count()))) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void RerunInLoopbackNamespace() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  const std::chrono::seconds generous(test_support::kGenerousWaitMs / 1000);
  if (RunChild({"unshare", "-n", "sh", "-c", "ip link set lo up"}, "", generous) != 0) {
    GTEST_SKIP() << "no network namespace with a loopback can be made here (unshare -n, ip link)";
  }
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> command = {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
  // A cross build's tests run under the build's emulator; the kernel may not run them itself.
  const std::string emulator = KORVATH_TEST_EMULATOR;
  if (!emulator.empty()) command.push_back(emulator);
  command.push_back(self);
  command.push_back(filter);
  // The whole test, with its own waits, on a machine that may be slow: this only bounds a hang.
  int result = RunChild(command, std::string(kInsideVariable) + "=1", (emulator.empty() ? 5 : 9) * generous);
  EXPECT_EQ(result, 0) << "the test failed inside its network namespace (output above)";
}

}  // namespace testing_netns

#define RUN_IN_LOOPBACK_NAMESPACE()                       \
  do {                                                    \
    if (!::testing_netns::InsideLoopbackNamespace()) {    \
      ::testing_netns::RerunInLoopbackNamespace();        \
      return;                                             \
    }                                                     \
  } while (0)

#endif  // TESTS_SUPPORT_LOOPBACK_NAMESPACE_H
