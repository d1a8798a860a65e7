#ifndef TESTS_PLUGIN_CONTROLLER_FIXTURE_H
#define TESTS_PLUGIN_CONTROLLER_FIXTURE_H

// The page, the browser and one instance of the real module, for the controller's tests.

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "plugin/controller/ql_tutor.h"
#include "plugin/direct/QLNaclThread.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/QLWebmessage.h"
#include "pp/browser.h"
#include "pp/var.h"
#include "support/student_peer.h"
#include "support/wait_until.h"

namespace controller_test {

constexpr int kWaitMs = test_support::kGenerousWaitMs;

// One event as the page reads it.
struct Event {
  bool valid = false;  // strict JSON, an object with string "NC" and "ID"
  int nc = 0;
  int id = 0;
  Json::Value value;
  std::string text;
};

inline Event ParseEvent(const std::string& text) {
  Event event;
  event.text = text;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &event.value, &errors)) return event;
  if (!event.value.isObject() || !event.value["NC"].isString() || !event.value["ID"].isString()) return event;
  event.nc = std::stoi(event.value["NC"].asString());
  event.id = static_cast<int>(std::stoll(event.value["ID"].asString()));
  event.valid = true;
  return event;
}

// The page: records what is posted, with what its queue is told of each post, what is
// withdrawn and what reaches the console; it can play a page that has fallen behind.
class PageBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    PostKeyedMessage(instance, message, pp::MessageKey());
  }
  void PostKeyedMessage(PP_Instance, const pp::Var& message, const pp::MessageKey& key) override {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::string text = message.is_string() ? message.AsString() : "<not a string>";
    if (hold_ && hold_(text)) {
      // A post still under way, as a slow delivery would leave it.
      held_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return !hold_; });
    }
    posts_.push_back(text);
    keys_.push_back(key);
    changed_.notify_all();
  }
  // With takesPictures, pictures come as their bytes (as the web console takes them); each
  // is recorded as the event text the engine would have posted instead.
  std::atomic<bool> takesPictures{false};
  bool PostPicture(PP_Instance, const pp::Picture& picture, const pp::MessageKey& key) override {
    if (!takesPictures.load()) return false;
    const int id = static_cast<int>(picture.session);
    std::string text = picture.file ? QLWebMessage::GetImageMessage(11, id, picture.bytes, picture.length)
                                    : QLWebMessage::GetImageMessage(6, id, static_cast<int>(picture.width),
                                                                    static_cast<int>(picture.height), picture.bytes,
                                                                    picture.length);
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.push_back(std::move(text));
    keys_.push_back(key);
    changed_.notify_all();
    return true;
  }
  void Withdraw(PP_Instance, uint32_t id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    withdrawn_.push_back(id);
  }
  bool FallingBehind(PP_Instance) override { return behind_; }
  void SetBehind(bool behind) { behind_ = behind; }

  // Posts whose text `match`es stay under way until ReleaseHeld.
  void HoldPosts(const std::function<bool(const std::string&)>& match) {
    std::lock_guard<std::mutex> guard(mutex_);
    hold_ = match;
    held_ = false;
  }
  // Waits until a post is held.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return held_; });
  }
  void ReleaseHeld() {
    std::lock_guard<std::mutex> guard(mutex_);
    hold_ = nullptr;
    changed_.notify_all();
  }

  // What the queue was told of each post, in the order of posts().
  std::vector<pp::MessageKey> keys() {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_;
  }
  std::vector<uint32_t> withdrawn() {
    std::lock_guard<std::mutex> guard(mutex_);
    return withdrawn_;
  }
  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    std::lock_guard<std::mutex> guard(mutex_);
    logs_.push_back(std::to_string(static_cast<int>(level)) + " " +
                    (value.is_string() ? value.AsString() : "<not a string>"));
  }

  std::vector<std::string> posts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts_;
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return logs_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.clear();
    keys_.clear();
    withdrawn_.clear();
    logs_.clear();
  }

  // The first event after `from` posts that satisfies `match`, waiting for it.
  bool WaitForEvent(const std::function<bool(const Event&)>& match, Event* found = nullptr, size_t from = 0,
                    int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      for (size_t i = from; i < posts_.size(); ++i) {
        Event event = ParseEvent(posts_[i]);
        if (event.valid && match(event)) {
          if (found != nullptr) *found = event;
          return true;
        }
      }
      return false;
    });
  }

  bool WaitForNc(int nc, Event* found = nullptr, size_t from = 0, int waitMs = kWaitMs) {
    return WaitForEvent([nc](const Event& event) { return event.nc == nc; }, found, from, waitMs);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> posts_;
  std::vector<pp::MessageKey> keys_;
  std::vector<uint32_t> withdrawn_;
  std::vector<std::string> logs_;
  std::atomic<bool> behind_{false};
  std::function<bool(const std::string&)> hold_;
  bool held_ = false;
};

// The connection threads, the session list and the class-wide containers are the process's
// and stay, as in the module; the core a test starts is stopped again, and the session
// container the core was given is put back.
class ControllerTest : public ::testing::Test {
 protected:
  static constexpr PP_Instance kInstanceId = 7;

  void SetUp() override {
    ASSERT_TRUE(module_.InternalInit(&browser_));
    instance_.reset(static_cast<ql_tutor::QLTutorInstance*>(module_.CreateInstance(kInstanceId)));
    ASSERT_NE(instance_, nullptr);
  }

  void TearDown() override {
    instance_.reset();
    if (!coreWasStarted_) korvath::core::stop();
    korvath::core::setSessions(coreSessions_);
    // Every event posted in the test must be strict JSON with "NC" and "ID".
    for (const std::string& post : browser_.posts()) EXPECT_TRUE(ParseEvent(post).valid) << post;
  }

  void Send(const std::string& text) { instance_->HandleMessage(pp::Var(text)); }
  // Connects a session to `peer` and waits until it is connected; its id.
  int Connect(student_peer::StudentPeer& peer) {
    const size_t from = browser_.posts().size();
    Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
    Event created;
    EXPECT_TRUE(browser_.WaitForNc(1, &created, from));
    EXPECT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4 && e.id == created.id; }, nullptr, from));
    return created.id;
  }
  void Start(const std::string& json = "{\"UserName\":\"teacher1\"}") { Send("start:0:" + json); }
  RAZivavIzevevazid& controller() { return instance_->controller(); }

  const bool coreWasStarted_ = korvath::core::isA();
  const boost::shared_ptr<korvath::CObject> coreSessions_ = korvath::core::getSessions();
  PageBrowser browser_;
  ql_tutor::QLTutorModule module_;
  std::unique_ptr<ql_tutor::QLTutorInstance> instance_;
};

// Holds every number of an id kind not yet in use, as live objects would, and gives them
// back when it goes.
class FreeIdsHeld {
 public:
  explicit FreeIdsHeld(unsigned kind) {
    for (korvath::Token t; (t = korvath::token::alloc(kind)) != korvath::kNoToken;) held_.push_back(t);
  }
  ~FreeIdsHeld() {
    for (korvath::Token t : held_) korvath::token::dealloc(t);
  }
  FreeIdsHeld(const FreeIdsHeld&) = delete;
  FreeIdsHeld& operator=(const FreeIdsHeld&) = delete;

  // Gives one of them back, for the next object of the kind.
  void GiveOneBack() {
    korvath::token::dealloc(held_.back());
    held_.pop_back();
  }

 private:
  std::vector<korvath::Token> held_;
};

// Holds every connection thread on a task until it goes, so that what the
// main thread queued meanwhile (a connect, a work item) waits.
class ConnectionThreadsHeld {
 public:
  ConnectionThreadsHeld() : gate_(std::make_shared<Gate>()) {
    for (QLNaclThread* thread : QLNaclThreadFactory::m_pThreadManager->Threads()) {
      // The gate is shared: a thread may still be leaving it when this goes.
      std::shared_ptr<Gate> gate = gate_;
      thread->message_loop().PostWork(pp::CompletionCallback([gate](int32_t) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      }));
    }
  }
  ~ConnectionThreadsHeld() {
    std::lock_guard<std::mutex> guard(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

}  // namespace controller_test

#endif  // TESTS_PLUGIN_CONTROLLER_FIXTURE_H
