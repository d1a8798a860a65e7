/*
 * Messages are sent through a module, its instances and their sinks, and recorded by fake browsers
 * standing where the page would be. A post goes from Instance or MessageSink to the browser's
 * PostMessage, on whichever thread made it, so both fakes guard their lists with a mutex. The
 * tests cover set-up and end of the module, posting from many threads, and what closing a sink
 * means for posts under way and posts still to come. The browser is declared first in each test,
 * so that it outlives what holds a pointer to it.
 */
#include "pp/instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pp/browser.h"
#include "pp/console.h"
#include "pp/message_sink.h"
#include "pp/module.h"
#include "pp/test_signal.h"

namespace {

// Records what reaches the page.
class RecordingBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posts.push_back(std::to_string(instance) + " " + message.AsString());
  }
  void Log(PP_Instance instance, PP_LogLevel level, const pp::Var& value) override {
    std::lock_guard<std::mutex> guard(mutex_);
    logs.push_back(std::to_string(instance) + " " + std::to_string(level) + " " + value.AsString());
  }
  size_t post_count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts.size();
  }

  // The lists are public and read without the lock, which is sound only once the posting threads
  // have been joined; post_count takes the lock itself.
  std::vector<std::string> posts;
  std::vector<std::string> logs;

 private:
  std::mutex mutex_;
};

class EchoInstance : public pp::Instance {
 public:
  explicit EchoInstance(PP_Instance instance) : pp::Instance(instance) {}
  void HandleMessage(const pp::Var& message) override {
    if (message.is_string()) PostMessage(pp::Var("echo " + message.AsString()));
  }
};

class EchoModule : public pp::Module {
 public:
  // The caller owns the new instance; the tests put it in a unique_ptr.
  pp::Instance* CreateInstance(PP_Instance instance) override { return new EchoInstance(instance); }
};

TEST(Module, IsTheProcessModuleOnceInitialisedAndHandsOutTheConsole) {
  RecordingBrowser browser;
  {
    EchoModule module;
    ASSERT_TRUE(module.InternalInit(&browser));
    EXPECT_EQ(pp::Module::Get(), &module);
    // The version is part of the name: 1.1 gives null although 1.0 is there.
    EXPECT_EQ(module.GetBrowserInterface("PPB_Console;1.1"), nullptr);
    auto console = static_cast<const PPB_Console*>(module.GetBrowserInterface("PPB_Console;1.0"));
    ASSERT_NE(console, nullptr);
    console->Log(7, PP_LOGLEVEL_LOG, pp::Var("start:0:{}"));
    console->Log(7, PP_LOGLEVEL_ERROR, pp::Var("bad"));
  }
  // Leaving the block destroyed the module, and that must clear the process-wide pointer.
  EXPECT_EQ(pp::Module::Get(), nullptr);
  EXPECT_EQ(browser.logs, (std::vector<std::string>{"7 1 start:0:{}", "7 3 bad"}));
}

TEST(Instance, PostsFromManyThreadsAllReachThePage) {
  RecordingBrowser browser;
  EchoModule module;
  ASSERT_TRUE(module.InternalInit(&browser));
  std::unique_ptr<pp::Instance> instance(module.CreateInstance(3));
  instance->HandleMessage(pp::Var("hi"));
  instance->HandleMessage(pp::Var(5));  // not a string: no echo
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) instance->PostMessage(pp::Var("x"));
    });
  }
  for (auto& thread : threads) thread.join();
  // One echo and 8 x 200 posts make 1601; the number 5 adds none.
  ASSERT_EQ(browser.post_count(), 1u + 8 * 200);
  // The echo was posted before the threads started, so it has to be first.
  EXPECT_EQ(browser.posts.front(), "3 echo hi");
}

TEST(Instance, ASinkKeptPastTheInstanceDropsLaterPosts) {
  RecordingBrowser browser;
  EchoModule module;
  ASSERT_TRUE(module.InternalInit(&browser));
  std::shared_ptr<pp::MessageSink> sink;
  {
    std::unique_ptr<pp::Instance> instance(module.CreateInstance(4));
    // The shared pointer keeps the sink alive past its instance, but the sink stops delivering
    // when the instance goes, and Post tells so by returning false.
    sink = instance->message_sink();
    EXPECT_TRUE(sink->Post(pp::Var("before")));
  }
  EXPECT_FALSE(sink->Post(pp::Var("after")));
  EXPECT_EQ(browser.posts, (std::vector<std::string>{"4 before"}));
}

// Delivers "slow" only once released; every other text at once.
class GatedBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance, const pp::Var& message) override {
    if (message.AsString() == "slow") {
      entered.Raise();
      // The wait comes before the mutex is taken. Held during the wait, the mutex would block the
      // "fast" post in this class, whatever the sink did. The limit of 20 seconds keeps a failed
      // test from hanging.
      released.WaitFor(std::chrono::milliseconds(20000));
    }
    std::lock_guard<std::mutex> guard(mutex_);
    delivered.push_back(message.AsString());
  }
  void Log(PP_Instance, PP_LogLevel, const pp::Var&) override {}
  std::vector<std::string> Delivered() {
    std::lock_guard<std::mutex> guard(mutex_);
    return delivered;
  }

  testing_wait::Signal entered;
  testing_wait::Signal released;

 private:
  std::mutex mutex_;
  std::vector<std::string> delivered;
};

TEST(MessageSink, APostOnItsWayHoldsUpOtherPostsNotButCloseYes) {
  GatedBrowser browser;
  pp::MessageSink sink(5, &browser);
  std::thread slow([&] { EXPECT_TRUE(sink.Post(pp::Var("slow"))); });
  // From here on the slow post is known to be inside the browser, so the steps below really meet a
  // post under way.
  ASSERT_TRUE(browser.entered.WaitFor());

  // Another thread's post goes through while the first is still being delivered.
  testing_wait::Signal fastDone;
  std::thread fast([&] {
    EXPECT_TRUE(sink.Post(pp::Var("fast")));
    fastDone.Raise();
  });
  EXPECT_TRUE(fastDone.WaitFor());

  // Close waits for the post on its way.
  testing_wait::Signal closed;
  std::thread closer([&] {
    sink.Close();
    closed.Raise();
  });
  // Close must still be waiting after 200 ms, as the slow post is not released until the next
  // step.
  EXPECT_FALSE(closed.WaitFor(std::chrono::milliseconds(200)));
  browser.released.Raise();
  EXPECT_TRUE(closed.WaitFor());
  slow.join();
  fast.join();
  closer.join();
  EXPECT_FALSE(sink.Post(pp::Var("late")));
  // "slow" was sent first but is recorded only after its release, hence the order.
  EXPECT_EQ(browser.Delivered(), (std::vector<std::string>{"fast", "slow"}));
}

}  // namespace
