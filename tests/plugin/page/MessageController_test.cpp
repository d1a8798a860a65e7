/*
 * Checks that text given to a controller reaches the browser as a string message of its instance,
 * and that nothing is posted without an instance or after its destruction. The fixture starts a
 * module on a browser double that records each post as handle, space and text, and the tests
 * compare those records or their number. The double locks its list because one test posts from
 * four threads while it counts.
 */
#include "plugin/page/MessageController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pp/browser.h"
#include "pp/module.h"
#include "support/wait_until.h"

namespace {

class RecordingBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posts.push_back(std::to_string(instance) + " " + (message.is_string() ? message.AsString() : "<not a string>"));
  }
  void Log(PP_Instance, PP_LogLevel, const pp::Var&) override {}
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts.size();
  }

  // Open to direct reading without the lock, so only where no other thread can post; tests with
  // posters running use count().
  std::vector<std::string> posts;

 private:
  std::mutex mutex_;
};

class PageModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new pp::Instance(instance); }
};

class MessageControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.InternalInit(&browser_)); }

  // Declared before the module that keeps using it: members are destroyed in reverse order, so the
  // browser goes last.
  RecordingBrowser browser_;
  PageModule module_;
};

TEST_F(MessageControllerTest, SendToWebPostsTheTextAsAString) {
  std::unique_ptr<pp::Instance> instance(module_.CreateInstance(9));
  MessageController controller(instance.get(), 9);
  EXPECT_EQ(controller.m_instance, instance.get());
  EXPECT_EQ(controller.m_instanceHandle.pp_instance(), 9);
  EXPECT_FALSE(controller.m_logActive);
  controller.SendToWeb("{\"NC\":\"1\",\"ID\":\"65536\"}");
  EXPECT_EQ(browser_.posts, (std::vector<std::string>{"9 {\"NC\":\"1\",\"ID\":\"65536\"}"}));
}

TEST_F(MessageControllerTest, WithoutAnInstanceNothingIsPosted) {
  MessageController controller(nullptr, 0);
  controller.SendToWeb("{\"NC\":\"3\",\"ID\":\"65536\",\"Data\":\"-102\"}");
  EXPECT_EQ(browser_.count(), 0u);
}

TEST_F(MessageControllerTest, PostsRacingTheInstancesDestructionStopWithIt) {
  pp::Instance* instance = module_.CreateInstance(2);
  MessageController controller(instance, 2);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      while (!stop.load()) controller.SendToWeb("event");
    });
  }
  // The posters are under way before the instance goes.
  EXPECT_TRUE(test_support::WaitUntil([&] { return browser_.count() >= 4; }));
  delete instance;
  // Taken once the delete has returned, so posts that got in during the destruction still count,
  // and a single later one makes the numbers differ.
  const size_t at_destruction = browser_.count();
  // Nothing more may arrive while the posters keep trying.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(browser_.count(), at_destruction);
  controller.SendToWeb("late");
  EXPECT_EQ(browser_.count(), at_destruction);
}

}  // namespace
