#ifndef TESTS_DEMO_DEMO_CLASS_FIXTURE_H
#define TESTS_DEMO_DEMO_CLASS_FIXTURE_H

// The real engine as the console of a demo class on 127.0.0.1: the engine's instance gets
// the page's command texts, and what the students receive is recorded from the class's
// observer.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "demo/classroom.h"
#include "plugin/controller/controller_fixture.h"

namespace demo_test {

using controller_test::Event;
using controller_test::kWaitMs;

// Everything the students report, in order.
class Recorder {
 public:
  void Record(const demo::Received& received) {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(received);
    changed_.notify_all();
  }

  // Waits for a report of that student and kind whose text satisfies `match` (any text
  // when unset); its text, or false when none came in time.
  bool WaitFor(int student, const std::string& what, std::string* text = nullptr,
               const std::function<bool(const std::string&)>& match = nullptr, int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      for (const demo::Received& r : received_) {
        if (r.student == student && r.what == what && (!match || match(r.text))) {
          if (text != nullptr) *text = r.text;
          return true;
        }
      }
      return false;
    });
  }

  bool WaitForText(int student, const std::string& what, const std::string& text) {
    return WaitFor(student, what, nullptr, [&](const std::string& got) { return got == text; });
  }

  size_t Count(int student, const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (const demo::Received& r : received_) n += r.student == student && r.what == what ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<demo::Received> received_;
};

// Short waits, so that the students' own doings come within a test's patience; nobody
// raises a hand or browses unless a test asks for it.
inline demo::Options QuickOptions() {
  demo::Options options;
  options.seed = 20240611;
  options.chatJoinMinMs = 50, options.chatJoinMaxMs = 200;
  options.chatLineMinMs = 100, options.chatLineMaxMs = 400;
  options.chatAnswerPercent = 100;
  options.chatAnswerMinMs = 50, options.chatAnswerMaxMs = 200;
  options.surveyAnswerMinMs = 50, options.surveyAnswerMaxMs = 300;
  options.registerAnswerMinMs = 50, options.registerAnswerMaxMs = 300;
  options.handRaisersPercent = 0;
  options.browseMinMs = options.browseMaxMs = 24 * 3600 * 1000;
  return options;
}

// The standard Base64 alphabet, decoded; what is not Base64 ends the text.
inline std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The most common 16-bit pixel of a thumbnail's bytes, and its share in percent.
inline std::pair<uint16_t, int> DominantPixel(const std::string& pixels) {
  std::map<uint16_t, size_t> counts;
  for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
    ++counts[static_cast<uint16_t>(static_cast<unsigned char>(pixels[i]) | (static_cast<unsigned char>(pixels[i + 1]) << 8))];
  }
  std::pair<uint16_t, size_t> best(0, 0);
  for (const auto& entry : counts) {
    if (entry.second > best.second) best = entry;
  }
  const size_t total = pixels.size() / 2;
  return std::make_pair(best.first, total == 0 ? 0 : static_cast<int>(best.second * 100 / total));
}

class DemoClassTest : public controller_test::ControllerTest {
 protected:
  // The class goes before the engine, as a class's students leave a console that stays.
  void TearDown() override {
    classroom_.reset();
    controller_test::ControllerTest::TearDown();
  }

  // Starts a class of `count` and connects the engine to every student: the session ids,
  // student by student.
  std::vector<int> StartClass(int count, const demo::Options& options = QuickOptions()) {
    std::string error;
    classroom_ = demo::Classroom::Start(count, options, &error);
    EXPECT_TRUE(classroom_) << error;
    if (!classroom_) return {};
    classroom_->SetObserver([this](const demo::Received& r) { recorder_.Record(r); });
    Start();
    std::vector<int> sessions;
    for (uint16_t port : classroom_->Ports()) {
      const size_t from = browser_.posts().size();
      Send("connectClient:127.0.0.1:" + std::to_string(port));
      Event created;
      EXPECT_TRUE(browser_.WaitForNc(1, &created, from));
      sessions.push_back(created.id);
    }
    for (int session : sessions) {
      EXPECT_TRUE(WaitFor(4, session)) << "session " << session << " did not connect";
    }
    return sessions;
  }

  // Waits for an event of that code about the session that satisfies `match`.
  bool WaitFor(int nc, int session, Event* found = nullptr, const std::function<bool(const Event&)>& match = nullptr,
               size_t from = 0) {
    return browser_.WaitForEvent(
        [&](const Event& e) { return e.nc == nc && e.id == session && (!match || match(e)); }, found, from);
  }

  std::unique_ptr<demo::Classroom> classroom_;
  Recorder recorder_;
};

}  // namespace demo_test

#endif  // TESTS_DEMO_DEMO_CLASS_FIXTURE_H
