/*
 * Host names are resolved in blocking mode, and the results are checked for the loopback address
 * with the requested port. Names that the machine can answer by itself are looked up in the test
 * process; an unknown name is looked up in a forked child, which reports back through its exit
 * code.
 */
#include "pp/host_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pp/errors.h"
#include "support/wait_until.h"

namespace {

const pp::InstanceHandle kInstance(1);
const PP_HostResolver_Hint kHint = {PP_NETADDRESS_FAMILY_IPV4, PP_HOSTRESOLVER_FLAG_CANONNAME};

// The port is compared in network byte order, hence htons, while the address is compared byte by
// byte as 127, 0, 0, 1. Addresses that are not IPv4 are passed over.
bool HasLoopback(const pp::HostResolver& resolver, uint16_t port) {
  for (uint32_t i = 0; i < resolver.GetNetAddressCount(); ++i) {
    PP_NetAddress_IPv4 ipv4;
    if (!resolver.GetNetAddress(i).DescribeAsIPv4Address(&ipv4)) continue;
    if (ipv4.port == htons(port) && ipv4.addr[0] == 127 && ipv4.addr[1] == 0 && ipv4.addr[2] == 0 &&
        ipv4.addr[3] == 1) {
      return true;
    }
  }
  return false;
}

TEST(HostResolver, ResolvesNumericAndLocalNamesWithThePortGiven) {
  pp::HostResolver resolver(kInstance);
  ASSERT_EQ(resolver.Resolve("127.0.0.1", 80, kHint, pp::BlockUntilComplete()), PP_OK);
  // The count is checked for the numeric address only; how many entries localhost has depends on
  // the machine.
  EXPECT_EQ(resolver.GetNetAddressCount(), 1u);
  EXPECT_TRUE(HasLoopback(resolver, 80));
  // An index just past the end gives a null address.
  EXPECT_TRUE(resolver.GetNetAddress(1).is_null());

  ASSERT_EQ(resolver.Resolve("localhost", 8080, kHint, pp::BlockUntilComplete()), PP_OK);
  EXPECT_TRUE(HasLoopback(resolver, 8080));
  EXPECT_TRUE(resolver.GetCanonicalName().is_string());
}

TEST(HostResolver, ResolvesOnlyBlocking) {
  pp::HostResolver resolver(kInstance);
  EXPECT_EQ(resolver.Resolve("127.0.0.1", 80, kHint, pp::CompletionCallback([](int32_t) {})), PP_ERROR_BADARGUMENT);
  EXPECT_EQ(resolver.Resolve(nullptr, 80, kHint, pp::BlockUntilComplete()), PP_ERROR_BADARGUMENT);
}

// An unknown name is looked up for real, so the look-up runs in a child
// process inside a network namespace of its own: its query reaches no one.
TEST(HostResolver, UnknownNameIsNotResolved) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the look-up hangs, SIGALRM kills the child after 20 seconds, and the WIFEXITED check then
    // fails.
    alarm(20);
    // The new user namespace is what lets an unprivileged process make a network namespace. Exit
    // code 2 is kept for a refusal, which the parent turns into a skip.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(2);
    pp::HostResolver resolver(kInstance);
    int32_t result = resolver.Resolve("no-such-host.invalid", 80, kHint, pp::BlockUntilComplete());
    // _exit leaves out the exit handlers and buffered output copied from the parent by fork.
    _exit(result == PP_ERROR_NAME_NOT_RESOLVED && resolver.GetNetAddressCount() == 0 ? 0 : 1);
  }
  int status = 0;
  if (!test_support::WaitForChild(child, &status, 30000)) FAIL() << "the look-up did not end";
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no network namespace available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
