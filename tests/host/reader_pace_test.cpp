// The pace by which a pipe or a socket is handed bytes: a simulated reader on a simulated
// clock, a millisecond at a time, and a writer that always has messages to hand and hands
// what the pace allows (at least one whole message whenever it is let). What waits where
// nothing can overtake it must follow the reader's pace, the reader must still get all it
// can take, and a reader that takes everything at once must get large writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/reader_pace.h"
#include "host_pipe.h"

namespace {

using host::ReaderPace;

struct Simulated {
  size_t most_unread = 0;   // the most the descriptor held, after the first second
  double taken = 0;         // what the reader took, after the first second
  size_t largest_turn = 0;  // the most the writer handed at once
  size_t unread_at_stop = 0;
  size_t unread_at_end = 0;
};

// `seconds` of a reader that can take `rate` bytes a second (it takes what it can every
// `everyMs`) until `stopMs`, behind a writer of `message`-byte messages paced by `pace`.
Simulated Simulate(ReaderPace* pace, double rate, int everyMs, size_t message, int seconds, int stopMs = -1) {
  const ReaderPace::Clock::time_point start{};
  size_t unread = 0;
  double owed = 0;  // what the reader could have taken and did not, as it takes in steps
  int next_turn = 0;
  Simulated run;
  for (int ms = 0; ms < seconds * 1000; ++ms) {
    const ReaderPace::Clock::time_point now = start + std::chrono::milliseconds(ms);
    owed = stopMs >= 0 && ms >= stopMs ? 0 : owed + rate / 1000;
    if (ms == stopMs) run.unread_at_stop = unread;
    if (ms % everyMs == 0) {
      const size_t takes = std::min(unread, static_cast<size_t>(owed));
      unread -= takes;
      owed = std::min(owed - static_cast<double>(takes), rate / 1000 * everyMs);
      if (ms >= 1000) run.taken += static_cast<double>(takes);
    }
    if (ms < next_turn) continue;
    const size_t room = pace->Room(unread, now);
    if (room == 0) {
      next_turn = ms + pace->WaitMs();
      continue;
    }
    // As a page's writer takes its batch: messages while it has taken less than the room.
    size_t turn = 0;
    while (turn < room) {
      pace->Handed(message);
      unread += message;
      turn += message;
    }
    run.largest_turn = std::max(run.largest_turn, turn);
    if (ms >= 1000) run.most_unread = std::max(run.most_unread, unread);
  }
  run.unread_at_end = unread;
  return run;
}

TEST(ReaderPace, WhatWaitsFollowsTheReadersPaceAndTheReaderGetsAllItCanTake) {
  const size_t kMost = 1u << 20;
  const size_t kMessage = 50000;  // a picture
  struct Case {
    const char* name;
    double rate;
    int everyMs;
  } cases[] = {
      {"50 KB/s", 50e3, 10},
      {"2 MB/s in 16 KiB reads", 2e6, 8},
      {"2 MB/s, a read every 50 ms", 2e6, 50},
      {"20 MB/s", 20e6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderPace pace(kMost);
    const Simulated run = Simulate(&pace, c.rate, c.everyMs, kMessage, 10);
    // What the reader takes in twice the horizon, or in one read, and one message beyond.
    const double horizon_bytes = c.rate * ReaderPace::kHorizonMs / 1000;
    const double read_bytes = c.rate * c.everyMs / 1000;
    const double bound = 2 * std::max({horizon_bytes, read_bytes, static_cast<double>(ReaderPace::kLeast)}) +
                         static_cast<double>(kMessage);
    EXPECT_LE(static_cast<double>(run.most_unread), bound);
    EXPECT_GE(run.taken, 0.9 * c.rate * 9) << "the reader was kept waiting";
  }
}

TEST(ReaderPace, AReaderThatTakesEverythingAtOnceGetsLargeWrites) {
  const size_t kMost = 512u << 10;
  ReaderPace pace(kMost);
  const Simulated run = Simulate(&pace, 1e9, 1, 40000, 2);
  EXPECT_EQ(pace.allowance(), kMost);
  EXPECT_GE(run.largest_turn, kMost);
}

TEST(ReaderPace, AReaderThatStopsIsHandedLittleMoreAndAskedAboutNowAndThen) {
  const size_t kMessage = 50000;
  const double kRate = 2e6;
  ReaderPace pace(1u << 20);
  const Simulated run = Simulate(&pace, kRate, 8, kMessage, 3, 2000);
  EXPECT_LE(run.unread_at_end - run.unread_at_stop, 2 * kRate * ReaderPace::kHorizonMs / 1000 + kMessage);
  EXPECT_EQ(pace.allowance(), ReaderPace::kLeast);
  EXPECT_EQ(pace.WaitMs(), ReaderPace::kLongestWaitMs);
  const ReaderPace::Clock::time_point end = ReaderPace::Clock::time_point{} + std::chrono::seconds(3);
  EXPECT_EQ(pace.Room(run.unread_at_end, end), 0u);
  // Once it has read everything, it is handed at least one message again.
  EXPECT_GT(pace.Room(0, end + std::chrono::milliseconds(ReaderPace::kWindowMs)), 0u);
}

// What a pipe holds unread is what the system tells of either end; a file tells nothing.
TEST(UnreadGauge, TellsWhatAPipeHoldsAndNothingOfAFile) {
  host_test::Pipe pipe;
  ASSERT_NE(pipe.stream, nullptr);
  const int fd = fileno(pipe.stream);
  host::UnreadGauge gauge(fd);
  ASSERT_TRUE(gauge.works());
  size_t unread = 1;
  ASSERT_TRUE(gauge.Read(&unread));
  EXPECT_EQ(unread, 0u);
  const char bytes[1000] = {};
  ASSERT_EQ(write(fd, bytes, sizeof(bytes)), static_cast<ssize_t>(sizeof(bytes)));
  ASSERT_TRUE(gauge.Read(&unread));
  EXPECT_EQ(unread, sizeof(bytes));
  char back[300];
  ASSERT_EQ(read(pipe.read_end, back, sizeof(back)), static_cast<ssize_t>(sizeof(back)));
  ASSERT_TRUE(gauge.Read(&unread));
  EXPECT_EQ(unread, sizeof(bytes) - sizeof(back));

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(host::UnreadGauge(fileno(file)).works());
  std::fclose(file);
}

}  // namespace
