#include "plugin/icons/SocketWatchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "pp/errors.h"
#include "pp/loopback_peer.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const pp::InstanceHandle kInstance(1);
// A watch that cannot run out while a test waits: whatever ends it, the watchdog's own
// time did not.
constexpr int32_t kNever = std::numeric_limits<int32_t>::max();

// A socket connected to a silent peer on 127.0.0.1. Reads run on a thread of their own,
// so that a read nobody ends fails the test instead of hanging it.
class SilentPeer : public ::testing::Test {
 protected:
  SilentPeer() : socket_(kInstance) {}
  void SetUp() override {
    ASSERT_EQ(socket_.Connect(listener_.address(), pp::BlockUntilComplete()), PP_OK);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }

  void StartRead() {
    read_ = std::async(std::launch::async, [this] {
      char byte;
      return socket_.Read(&byte, 1, pp::BlockUntilComplete());
    });
  }
  // How the read ended; one still blocked after a generous wait is ended here, and fails.
  int32_t ReadResult() {
    if (!test_support::WaitUntil([&] { return read_.wait_for(milliseconds(0)) == std::future_status::ready; })) {
      socket_.Close();
      ADD_FAILURE() << "nothing ended the read";
    }
    return read_.get();
  }

  testing_peer::Listener listener_;
  pp::TCPSocket socket_;
  int peer_ = -1;
  std::future<int32_t> read_;
};

TEST_F(SilentPeer, ASocketWhoseTimeRunsOutIsClosed) {
  SocketWatchdog watchdog;
  const Clock::time_point start = Clock::now();
  watchdog.Arm(&socket_, 100);
  StartRead();
  EXPECT_EQ(ReadResult(), PP_ERROR_ABORTED);
  EXPECT_GE(Clock::now() - start, milliseconds(100)) << "closed before its time";
  EXPECT_TRUE(watchdog.Disarm());
}

TEST_F(SilentPeer, ADisarmedSocketIsLeftAlone) {
  SocketWatchdog watchdog;
  // Disarmed before the watch's end. A machine too slow to get there within a short watch
  // has its socket closed (and told so, no sooner than the watch's end): it tries a longer
  // watch on a new socket, so that what is checked is what happened, not how fast.
  for (int32_t watchMs = 50;; watchMs *= 4) {
    ASSERT_LE(watchMs, test_support::kGenerousWaitMs) << "never disarmed before the watch's end";
    std::unique_ptr<pp::TCPSocket> socket(new pp::TCPSocket(kInstance));
    ASSERT_EQ(socket->Connect(listener_.address(), pp::BlockUntilComplete()), PP_OK);
    const int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    const Clock::time_point armed = Clock::now();
    watchdog.Arm(socket.get(), watchMs);
    if (watchdog.Disarm()) {
      EXPECT_GE(Clock::now() - armed, milliseconds(watchMs)) << "closed before its time";
      close(peer);
      continue;
    }
    std::this_thread::sleep_for(milliseconds(3 * watchMs));  // well past the watch's end: nothing may happen
    ASSERT_TRUE(testing_peer::SendAll(peer, "x"));
    auto read = std::async(std::launch::async, [&socket] {
      char byte;
      return socket->Read(&byte, 1, pp::BlockUntilComplete());
    });
    if (!test_support::WaitUntil([&] { return read.wait_for(milliseconds(0)) == std::future_status::ready; })) {
      socket->Close();
      ADD_FAILURE() << "nothing ended the read";
    }
    EXPECT_EQ(read.get(), 1) << "the socket was closed although the watch had ended";
    close(peer);
    break;
  }

  // The watchdog serves again after a watch.
  watchdog.Arm(&socket_, 50);
  StartRead();
  EXPECT_EQ(ReadResult(), PP_ERROR_ABORTED);
  EXPECT_TRUE(watchdog.Disarm());
}

TEST_F(SilentPeer, StopClosesTheArmedSocketAndEveryLaterOne) {
  SocketWatchdog watchdog;
  watchdog.Arm(&socket_, kNever);
  StartRead();
  watchdog.Stop();  // from another thread than the read's, blocked or about to be
  EXPECT_EQ(ReadResult(), PP_ERROR_ABORTED);
  EXPECT_TRUE(watchdog.Disarm());

  pp::TCPSocket later(kInstance);
  watchdog.Arm(&later, kNever);
  EXPECT_EQ(later.Connect(listener_.address(), pp::BlockUntilComplete()), PP_ERROR_ABORTED);
  EXPECT_TRUE(watchdog.Disarm());
}

// A watchdog that never watched has no thread, so its stop waits for nothing.
TEST(SocketWatchdog, NeverArmedStartsNoThreadAndEndsAtOnce) {
  const int before = test_support::ProcessThreadCount();
  ASSERT_GT(before, 0);
  {
    SocketWatchdog watchdog;
    watchdog.Stop();
    EXPECT_EQ(test_support::ProcessThreadCount(), before);
  }
  EXPECT_EQ(test_support::ProcessThreadCount(), before);
}

}  // namespace
