// The paused time of a session's reads, as the limits ask for it: the pauses that ended,
// the one still on, whether any touched a given time, and answers that agree while the
// read thread reports and other threads ask.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plugin/direct/ReadPauses.h"

namespace {

// One step of a read chain: a pause begins, or the chain reads, at a time.
struct Step {
  bool paused;
  int64_t atMs;
};

TEST(ReadPauses, CountsThePausedTimeAndWhatEachPauseTouched) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    int64_t askedAtMs;
    int64_t pausedMs;
    bool on;
    // Marks for which PausedSince must answer true, and those for which false.
    std::vector<int64_t> touched;
    std::vector<int64_t> untouched;
  } rows[] = {
      {"never paused", {}, 500, 0, false, {}, {0, 500}},
      {"reading without a pause changes nothing", {{false, 100}, {false, 200}}, 500, 0, false, {}, {0, 100, 200}},
      {"one pause that ended", {{true, 100}, {false, 250}}, 500, 150, false, {0, 100, 250}, {251, 500}},
      {"the pause still on counts up to the time asked", {{true, 100}}, 400, 300, true, {0, 400, 10000}, {}},
      {"a pause on is not begun again", {{true, 100}, {true, 200}, {false, 300}}, 300, 200, false, {300}, {301}},
      {"pauses add up", {{true, 100}, {false, 150}, {false, 160}, {true, 400}, {false, 430}}, 1000, 80, false,
       {150, 430}, {431}},
      {"a pause of no length still touched its millisecond", {{true, 70}, {false, 70}}, 100, 0, false, {70}, {71}},
      {"the last of several pauses on", {{true, 10}, {false, 20}, {true, 50}}, 60, 20, true, {60, 1000}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReadPauses pauses;
    for (const Step& step : row.steps) {
      if (step.paused) {
        pauses.Paused(step.atMs);
      } else {
        pauses.Reading(step.atMs);
      }
    }
    EXPECT_EQ(pauses.On(), row.on);
    EXPECT_EQ(pauses.PausedMs(row.askedAtMs), row.pausedMs);
    for (int64_t mark : row.touched) EXPECT_TRUE(pauses.PausedSince(mark)) << mark;
    for (int64_t mark : row.untouched) EXPECT_FALSE(pauses.PausedSince(mark)) << mark;
  }
}

// Threads read the clock before they ask: an answer given for a later time is never
// taken back by a report that comes in with an earlier one.
TEST(ReadPauses, AnAnswerIsNeverTakenBack) {
  ReadPauses pauses;
  pauses.Paused(100);
  EXPECT_EQ(pauses.PausedMs(130), 30);
  pauses.Reading(120);  // the read thread's clock, read before the question
  EXPECT_EQ(pauses.PausedMs(140), 30);
  EXPECT_TRUE(pauses.PausedSince(130));
  EXPECT_FALSE(pauses.PausedSince(131));
}

// The read thread pauses and reads while two other threads ask, each at the time it read
// from the one clock: what they see never shrinks, never exceeds the time that has passed,
// and once a pause has touched a mark it always has; in the end every pause is counted.
TEST(ReadPauses, AnswersAgreeWhileTheReadThreadReports) {
  constexpr int kPauses = 20000;
  ReadPauses pauses;
  std::atomic<int64_t> clock{0};
  std::atomic<bool> done{false};
  std::vector<std::string> faults[2];
  std::vector<std::thread> askers;
  for (int a = 0; a < 2; ++a) {
    askers.emplace_back([&, a] {
      int64_t seen = 0;
      bool touched = false;
      const int64_t mark = kPauses;  // the clock passes it halfway through
      while (!done.load() && faults[a].size() < 5) {
        const int64_t now = clock.load();
        const int64_t paused = pauses.PausedMs(now);
        const int64_t after = clock.load();
        if (paused < seen) faults[a].push_back("shrank from " + std::to_string(seen) + " to " + std::to_string(paused));
        if (2 * paused > after + 1) faults[a].push_back(std::to_string(paused) + " paused by " + std::to_string(after));
        seen = paused;
        if (now < mark) continue;  // a mark is never later than the time of the question
        const bool since = pauses.PausedSince(mark);
        if (touched && !since) faults[a].push_back("a pause since the mark was forgotten");
        touched = touched || since;
      }
    });
  }
  for (int i = 0; i < kPauses; ++i) {
    pauses.Paused(++clock);
    pauses.Reading(++clock);
  }
  done = true;
  for (std::thread& asker : askers) asker.join();
  for (const std::vector<std::string>& list : faults) {
    for (const std::string& fault : list) ADD_FAILURE() << fault;
  }
  EXPECT_FALSE(pauses.On());
  EXPECT_EQ(pauses.PausedMs(clock.load()), kPauses);
  EXPECT_TRUE(pauses.PausedSince(2 * kPauses));
  EXPECT_FALSE(pauses.PausedSince(2 * kPauses + 1));
}

}  // namespace
