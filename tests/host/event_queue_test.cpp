/*
 * Checks the order in which waiting lines are read, and how they are replaced, withdrawn or
 * counted as dropped. Posts go in with a key made of ids and flags, and reads come out in batches
 * appended to a vector. The event queue is held against tables of expected reads, against a simple
 * model fed the same random steps, and against its byte limits. The console queue gets numbered
 * lines, so each must turn up in its order or be covered by a note's count.
 */
#include "host/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/console_queue.h"

namespace {

// One call of Push in table form. An id of 0 in `about` or `also` stands for no id.
struct Post {
  std::string line;
  uint32_t about;
  uint32_t also;
  bool replaceable;
  bool ends;
};

pp::MessageKey Key(uint32_t about, uint32_t also = 0, bool replaceable = false, bool ends = false) {
  pp::MessageKey key;
  key.about = about;
  key.alsoAbout = also;
  key.replaceable = replaceable;
  key.ends = ends;
  return key;
}

// Relies on each Take removing at least one line, or the loop would not end, and on Take appending
// to `all` rather than replacing what earlier rounds put there.
std::vector<std::string> TakeAll(host::EventQueue& queue) {
  std::vector<std::string> all;
  while (!queue.Empty()) queue.Take(&all, 1u << 20);
  return all;
}

// What a page reads after a series of posts and withdrawals.
struct OrderCase {
  const char* name;
  std::vector<Post> posts;
  // Applied in this order once all the posts are in, before anything is read.
  std::vector<uint32_t> withdrawn;
  std::vector<std::string> read;
};

TEST(EventQueue, AnswersGoFirstAndThumbnailsWaitApartOnePerIdInTurn) {
  const std::vector<OrderCase> cases = {
      {"what nothing replaces goes ahead of every waiting thumbnail, in its order",
       {{"t1", 1, 0, true, false}, {"a", 2, 0, false, false}, {"u1", 3, 0, true, false}, {"b", 1, 0, false, false}},
       {},
       {"a", "b", "t1", "u1"}},
      {"a newer thumbnail takes the waiting one's turn",
       {{"t1", 1, 0, true, false}, {"u1", 2, 0, true, false}, {"t2", 1, 0, true, false}},
       {},
       {"t2", "u1"}},
      {"one thumbnail waits per id, whatever else is posted",
       {{"t1", 1, 0, true, false},
        {"e", 1, 0, false, false},
        {"u1", 2, 0, true, false},
        {"t2", 1, 0, true, false},
        {"u2", 2, 0, true, false},
        {"t3", 1, 0, true, false}},
       {},
       {"e", "t3", "u2"}},
      {"a session's end drops its waiting thumbnail, not the others'",
       {{"t1", 1, 0, true, false}, {"u1", 2, 0, true, false}, {"end", 1, 0, false, true}},
       {},
       {"end", "u1"}},
      {"a thumbnail posted after an end waits as any other",
       {{"end", 1, 0, false, true}, {"t1", 1, 0, true, false}},
       {},
       {"end", "t1"}},
      {"a line without an id is never replaced",
       {{"e1", 1, 0, false, false}, {"t", 0, 0, true, false}, {"t", 0, 0, true, false}},
       {},
       {"e1", "t", "t"}},
      {"a withdrawn id loses what waits for it, also where it is the second id",
       {{"t1", 1, 0, true, false},
        {"line", 2, 9, false, false},
        {"e", 1, 0, false, false},
        {"other", 3, 0, false, false},
        {"line2", 1, 9, false, false},
        {"u1", 4, 0, true, false}},
       {9, 1},
       {"other", "u1"}},
      {"an id's only line goes with it", {{"a", 1, 0, false, false}}, {1}, {}},
  };
  for (const OrderCase& c : cases) {
    host::EventQueue queue;
    for (const Post& post : c.posts) queue.Push(post.line, Key(post.about, post.also, post.replaceable, post.ends));
    // In the case that withdraws 9 and then 1, the 9 removes "line" and "line2" through their
    // second id, and the 1 removes "t1" and "e", which leaves "other" and "u1".
    for (uint32_t id : c.withdrawn) queue.Withdraw(id);
    EXPECT_EQ(TakeAll(queue), c.read) << c.name;
  }
  // What is posted after a withdrawal is kept, thumbnails replaced as before.
  host::EventQueue queue;
  // Withdrawing removes what waits at that moment and does not bar the id: "b" still arrives, and
  // "t2" takes the place of "t".
  queue.Push("a", Key(1));
  queue.Withdraw(1);
  queue.Push("b", Key(1));
  queue.Push("t", Key(1, 0, true));
  queue.Push("t2", Key(1, 0, true));
  EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"b", "t2"}));
}

// The same rules kept the plainest way: the other lines in a vector, and the waiting
// thumbnails in a vector in their turn.
class PlainQueue {
 public:
  void Push(const Post& post) {
    // A replaceable post without an id has nothing to be matched by, so it falls through and
    // queues with the other lines.
    if (post.replaceable && post.about != 0) {
      for (Line& picture : pictures_) {
        if (picture.about == post.about) {
          // Overwriting in place keeps the older picture's turn; erasing it and appending the new
          // one would send a busy id to the back each time.
          picture.line = post.line;
          return;
        }
      }
      pictures_.push_back({post.line, post.about, 0});
      return;
    }
    // Only the pictures go: ordinary lines about the same id stay ahead of the ending line.
    if (post.ends) DropPictures(post.about);
    others_.push_back({post.line, post.about, post.also});
  }
  void Withdraw(uint32_t id) {
    // Without this, id 0 would match each line whose `also` is 0 and erase lines that have no
    // second id.
    if (id == 0) return;
    DropPictures(id);
    others_.erase(std::remove_if(others_.begin(), others_.end(),
                                 [id](const Line& l) { return l.about == id || l.also == id; }),
                  others_.end());
  }
  bool TakeOne(std::string* line) {
    // Pictures get a turn only once no other line is left.
    std::vector<Line>& from = others_.empty() ? pictures_ : others_;
    if (from.empty()) return false;
    *line = from.front().line;
    from.erase(from.begin());
    return true;
  }

 private:
  struct Line {
    std::string line;
    uint32_t about;
    uint32_t also;
  };
  void DropPictures(uint32_t id) {
    pictures_.erase(std::remove_if(pictures_.begin(), pictures_.end(), [id](const Line& l) { return l.about == id; }),
                    pictures_.end());
  }
  std::vector<Line> others_;
  std::vector<Line> pictures_;
};

TEST(EventQueue, AgreesWithAPlainQueueOverRandomPostsEndsWithdrawalsAndReads) {
  // A fixed seed gives the same steps in each run, so the round and step in a failure message can
  // be reproduced.
  std::mt19937 random(2718);
  for (int round = 0; round < 200; ++round) {
    // Declared before the queue that points to it, so it is destroyed after the queue.
    host::LinePool pool;
    host::EventQueue queue(&pool);
    PlainQueue plain;
    int next = 0;
    for (int step = 0; step < 300; ++step) {
      // Of ten values, seven post, one withdraws and two read, so lines pile up and replacements
      // are frequent.
      const int what = static_cast<int>(random() % 10);
      if (what < 7) {
        const bool replaceable = random() % 2 == 0;
        // First ids run from 0 to 4 and second ids from 5 to 7, or 0 for none. Withdrawals draw
        // from 0 to 7 and so hit both kinds, and the id that means none.
        const Post post{std::to_string(next++), static_cast<uint32_t>(random() % 5),
                        random() % 3 == 0 ? static_cast<uint32_t>(5 + random() % 3) : 0u, replaceable,
                        !replaceable && random() % 6 == 0};
        queue.Push(post.line, Key(post.about, post.also, post.replaceable, post.ends));
        plain.Push(post);
      } else if (what == 7) {
        const uint32_t id = static_cast<uint32_t>(random() % 8);
        queue.Withdraw(id);
        plain.Withdraw(id);
      } else {
        std::string expected;
        if (!plain.TakeOne(&expected)) {
          EXPECT_TRUE(queue.Empty());
          EXPECT_EQ(queue.WaitingLines(), 0u);
          continue;
        }
        std::vector<std::string> one;
        queue.Take(&one, 1);  // a line is taken whatever its size
        ASSERT_EQ(one.size(), 1u);
        ASSERT_EQ(one[0], expected) << "round " << round << " step " << step;
      }
    }
    std::vector<std::string> rest;
    std::string line;
    while (plain.TakeOne(&line)) rest.push_back(line);
    ASSERT_EQ(TakeAll(queue), rest) << "round " << round;
    // The byte count must return to zero after replacements, withdrawals and reads alike; a
    // replaced line still counted would show here.
    EXPECT_EQ(queue.WaitingBytes(), 0u);
  }
}

TEST(EventQueue, FallsBehindOnlyOnWhatNothingReplaces) {
  host::EventQueue queue;
  const std::string picture(64 << 10, 'p');
  // The ids cycle through 1 to 10, so each picture after the tenth replaces one: ten remain,
  // 655360 bytes in all.
  for (int i = 0; i < 1000; ++i) queue.Push(picture, Key(1 + i % 10, 0, true));
  EXPECT_FALSE(queue.FallingBehind());
  EXPECT_EQ(queue.WaitingLines(), 10u);
  EXPECT_EQ(queue.WaitingBytes(), 10 * picture.size());

  const std::string event(1000, 'e');
  size_t posted = 0;
  while (!queue.FallingBehind()) {
    queue.Push(event, Key(11));
    posted += event.size();
    // Ends the loop with a failure if the queue does not report falling behind within one event of
    // the bound.
    ASSERT_LE(posted, host::EventQueue::kBehindBytes + event.size());
  }
  // The ten pictures still wait here, so passing the full bound with events alone shows that
  // pictures are not counted towards it.
  EXPECT_GT(posted, host::EventQueue::kBehindBytes);
  queue.Withdraw(11);
  EXPECT_FALSE(queue.FallingBehind());
  while (!queue.FallingBehind()) queue.Push(event, Key(12));
  std::vector<std::string> batch;
  // The loop above stopped at the first event over the bound, so taking even one line brings the
  // queue back.
  queue.Take(&batch, 64 << 10);
  EXPECT_FALSE(queue.FallingBehind()) << "taking lines for the page ends it too";
}

TEST(EventQueue, TakesBatchesOfAtLeastOneLineFillingThemWithThumbnailsAfterTheRest) {
  host::EventQueue queue;
  for (const char* line : {"abcd", "efgh", "ijkl", "a-line-longer-than-the-batch", "mn"}) queue.Push(line, Key(1));
  queue.Push("tttt", Key(2, 0, true));
  queue.Push("uuuuuuuuuuuu", Key(3, 0, true));
  const std::vector<std::vector<std::string>> batches = {
      {"abcd", "efgh"}, {"ijkl"}, {"a-line-longer-than-the-batch"}, {"mn", "tttt"}, {"uuuuuuuuuuuu"}};
  for (const std::vector<std::string>& expected : batches) {
    std::vector<std::string> batch;
    // With a limit of 10, "abcd" and "efgh" make 8 and "ijkl" would make 12, so it waits. The
    // 28-character line goes alone, and "mn" leaves room for "tttt" but not for the 12 characters
    // after it.
    queue.Take(&batch, 10);
    EXPECT_EQ(batch, expected);
  }
  EXPECT_TRUE(queue.Empty());
}

TEST(ConsoleQueue, DropsBeyondItsBoundAndSaysHowManyWhereTheyWere) {
  host::ConsoleQueue queue;
  // Numbered lines of about 1000 bytes, so that a gap in the numbers shows what was dropped.
  int pushed = 0;
  const auto push = [&] {
    const std::string number = std::to_string(pushed++);
    // The filler shrinks as the number grows, so each line is 1002 bytes with its colon and
    // newline.
    queue.Push(number + ":" + std::string(1000 - number.size(), 'l') + "\n", {});
  };
  while (queue.dropped() < 5) push();
  std::vector<std::string> read;
  queue.Take(&read, 64 << 10);  // some room again
  push();
  EXPECT_EQ(queue.dropped(), 0u) << "counted in the line put before it";
  while (queue.dropped() < 2) push();
  while (!queue.Empty()) queue.Take(&read, 64 << 10);
  // No push follows the last two drops, so draining the queue must itself bring out their note.
  EXPECT_EQ(queue.dropped(), 0u);

  // Every line is read in its order, or counted by the note in its place.
  int expected = 0;
  std::vector<size_t> notes;
  for (const std::string& line : read) {
    if (line.rfind("[WARNING]", 0) == 0) {
      // The count follows the first ": " in the note, and stoul stops at the space after it.
      const size_t count = std::stoul(line.substr(line.find(": ") + 2));
      EXPECT_EQ(line, host::ConsoleQueue::DroppedLine(count));
      notes.push_back(count);
      // A note for 5 moves the expected number on by 5, so the next line must carry the number
      // right after the gap.
      expected += static_cast<int>(count);
      continue;
    }
    ASSERT_EQ(std::stoi(line), expected) << "a line missing or out of order, and not counted";
    ++expected;
  }
  // Covers the end as well: lines dropped last have no later line to reveal the gap.
  EXPECT_EQ(expected, pushed);
  EXPECT_EQ(notes, (std::vector<size_t>{5, 2}));
  EXPECT_EQ(host::ConsoleQueue::DroppedLine(2), "[WARNING] tutor_host: 2 console lines dropped: standard error was not read\n");
}

}  // namespace
