#include "plugin/icons/SocketWatchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pp/errors.h"
#include "pp/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const pp::InstanceHandle kInstance(1);

// A socket connected to a silent peer on 127.0.0.1.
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
  int32_t ReadOne() {
    char byte;
    return socket_.Read(&byte, 1, pp::BlockUntilComplete());
  }

  testing_peer::Listener listener_;
  pp::TCPSocket socket_;
  int peer_ = -1;
};

TEST_F(SilentPeer, ASocketWhoseTimeRunsOutIsClosed) {
  SocketWatchdog watchdog;
  Clock::time_point start = Clock::now();
  watchdog.Arm(&socket_, 100);
  EXPECT_EQ(ReadOne(), PP_ERROR_ABORTED);
  EXPECT_GE(Clock::now() - start, milliseconds(90));
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  EXPECT_TRUE(watchdog.Disarm());
}

TEST_F(SilentPeer, ADisarmedSocketIsLeftAlone) {
  SocketWatchdog watchdog;
  watchdog.Arm(&socket_, 50);
  EXPECT_FALSE(watchdog.Disarm());
  std::this_thread::sleep_for(milliseconds(150));
  ASSERT_TRUE(testing_peer::SendAll(peer_, "x"));
  EXPECT_EQ(ReadOne(), 1) << "the socket was closed although the watch had ended";

  // The watchdog serves again after a watch.
  watchdog.Arm(&socket_, 50);
  EXPECT_EQ(ReadOne(), PP_ERROR_ABORTED);
  EXPECT_TRUE(watchdog.Disarm());
}

TEST_F(SilentPeer, StopClosesTheArmedSocketAndEveryLaterOne) {
  SocketWatchdog watchdog;
  watchdog.Arm(&socket_, 60000);
  std::thread stopper([&watchdog] {
    std::this_thread::sleep_for(milliseconds(50));
    watchdog.Stop();
  });
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ReadOne(), PP_ERROR_ABORTED);
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  stopper.join();
  EXPECT_TRUE(watchdog.Disarm());

  pp::TCPSocket later(kInstance);
  watchdog.Arm(&later, 60000);
  EXPECT_EQ(later.Connect(listener_.address(), pp::BlockUntilComplete()), PP_ERROR_ABORTED);
  EXPECT_TRUE(watchdog.Disarm());
}

TEST(SocketWatchdog, NeverArmedStartsNoThreadAndEndsAtOnce) {
  SocketWatchdog watchdog;
  watchdog.Stop();
}

}  // namespace
