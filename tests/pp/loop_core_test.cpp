#include "pp/loop_core.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pp/errors.h"
#include "pp/loopback_peer.h"
#include "pp/simple_thread.h"
#include "pp/tcp_socket.h"
#include "pp/test_signal.h"
#include "support/wait_until.h"

namespace {

using pp::internal::LoopCore;
using pp::internal::LoopWatcher;
using testing_wait::Signal;

const pp::InstanceHandle kInstance(1);
constexpr std::chrono::milliseconds kWait(test_support::kGenerousWaitMs);

// Runs `function` on the thread's loop and waits until it has run.
bool OnLoop(pp::SimpleThread& thread, const std::function<void()>& function) {
  auto ran = std::make_shared<Signal>();
  thread.message_loop().PostWork(pp::CompletionCallback([function, ran](int32_t) {
    function();
    ran->Raise();
  }));
  return ran->WaitFor(kWait);
}

// A watch of a descriptor nobody writes to; when its loop ends it runs `on_end` once.
class EndWatch final : public LoopWatcher {
 public:
  EndWatch() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EndWatch() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void OnEvents(uint64_t, uint32_t) override {}
  void OnLoopEnded(uint64_t) override {
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      run.swap(on_end_);
    }
    if (run) run();
  }
  void SetOnEnd(std::function<void()> on_end) {
    std::lock_guard<std::mutex> guard(mutex_);
    on_end_ = std::move(on_end);
  }

 private:
  const int fd_;
  std::mutex mutex_;
  std::function<void()> on_end_;
};

TEST(LoopWatchIds, TwoLoopsNeverHandOutTheSameId) {
  pp::SimpleThread a(kInstance);
  pp::SimpleThread b(kInstance);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  pp::SimpleThread* const order[] = {&a, &b, &a, &b};
  std::vector<std::shared_ptr<EndWatch>> watches;
  std::vector<uint64_t> ids;
  for (pp::SimpleThread* thread : order) {
    watches.push_back(std::make_shared<EndWatch>());
    const std::shared_ptr<EndWatch>& watch = watches.back();
    ASSERT_TRUE(OnLoop(*thread, [&] { ids.push_back(LoopCore::Current()->AddWatch(watch->fd(), watch)); }));
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], 0u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    ASSERT_TRUE(OnLoop(*order[i], [&] { LoopCore::Current()->RemoveWatch(ids[i], watches[i]->fd()); }));
  }
}

// A socket watched by loop A is moved to loop B while A is ending (after A has taken its
// watches, before it has told the socket), and B watches it under the number A had used.
// A's late word that it ended must not be taken for B's: the read issued on B completes.
TEST(LoopWatchIds, AReadMovedToAnotherLoopSurvivesTheEndOfTheFirst) {
  testing_peer::Listener listener;
  pp::TCPSocket socket(kInstance);
  ASSERT_EQ(socket.Connect(listener.address(), pp::BlockUntilComplete()), PP_OK);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  pp::SimpleThread a(kInstance);
  pp::SimpleThread b(kInstance);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());

  // On A: a watch on each side of the socket's, so that one of them is told of A's end
  // before the socket, whichever order A tells them in.
  auto before = std::make_shared<EndWatch>();
  auto after = std::make_shared<EndWatch>();
  ASSERT_TRUE(OnLoop(a, [&] { LoopCore::Current()->AddWatch(before->fd(), before); }));
  char first = 0;
  Signal first_read;
  ASSERT_TRUE(OnLoop(a, [&] {
    socket.Read(&first, 1, pp::CompletionCallback([&](int32_t) { first_read.Raise(); }));
  }));
  ASSERT_EQ(send(peer, "x", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(first_read.WaitFor(kWait));
  ASSERT_TRUE(OnLoop(a, [&] { LoopCore::Current()->AddWatch(after->fd(), after); }));
  // On B: one watch first, as many as A had made before the socket's.
  auto other = std::make_shared<EndWatch>();
  ASSERT_TRUE(OnLoop(b, [&] { LoopCore::Current()->AddWatch(other->fd(), other); }));

  char second = 0;
  Signal second_read;
  int32_t second_result = PP_ERROR_FAILED;
  int32_t started = PP_ERROR_FAILED;
  auto move_to_b = std::make_shared<std::function<void()>>([&] {
    // On A's thread, within A's end: the read goes to B and is pending there.
    OnLoop(b, [&] {
      started = socket.Read(&second, 1, pp::CompletionCallback([&](int32_t result) {
        second_result = result;
        second_read.Raise();
      }));
    });
  });
  auto once = std::make_shared<std::once_flag>();
  std::function<void()> move_once = [move_to_b, once] { std::call_once(*once, *move_to_b); };
  before->SetOnEnd(move_once);
  after->SetOnEnd(move_once);
  ASSERT_TRUE(a.Join());
  ASSERT_EQ(started, PP_OK_COMPLETIONPENDING);

  ASSERT_EQ(send(peer, "y", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(second_read.WaitFor(kWait));
  EXPECT_EQ(second_result, 1);
  EXPECT_EQ(second, 'y');

  ASSERT_TRUE(OnLoop(b, [&] { socket.Close(); }));
  b.Join();
  close(peer);
}

}  // namespace
