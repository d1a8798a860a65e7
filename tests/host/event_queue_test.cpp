#include "host/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Post {
  std::string line;
  uint32_t about;
  uint32_t also;
  bool replaceable;
};

pp::MessageKey Key(uint32_t about, uint32_t also = 0, bool replaceable = false) {
  pp::MessageKey key;
  key.about = about;
  key.alsoAbout = also;
  key.replaceable = replaceable;
  return key;
}

std::vector<std::string> TakeAll(host::EventQueue& queue) {
  std::vector<std::string> all;
  queue.Finish();
  while (queue.Take(&all, 1u << 20)) {
  }
  return all;
}

// What a page reads after a series of posts and withdrawals.
struct OrderCase {
  const char* name;
  std::vector<Post> posts;
  std::vector<uint32_t> withdrawn;
  std::vector<std::string> read;
};

TEST(EventQueue, ReplacesThumbnailsKeepsEachIdsOrderAndWithdraws) {
  const std::vector<OrderCase> cases = {
      {"a newer thumbnail takes the waiting one's place",
       {{"t1", 1, 0, true}, {"a", 2, 0, false}, {"t2", 1, 0, true}},
       {},
       {"t2", "a"}},
      {"after another event of its id it goes to the end",
       {{"t1", 1, 0, true}, {"e", 1, 0, false}, {"b", 2, 0, false}, {"t2", 1, 0, true}},
       {},
       {"e", "b", "t2"}},
      {"one thumbnail waits per id, whatever the others do",
       {{"t1", 1, 0, true}, {"u1", 2, 0, true}, {"t2", 1, 0, true}, {"u2", 2, 0, true}, {"t3", 1, 0, true}},
       {},
       {"t3", "u2"}},
      {"nothing but thumbnails is replaced",
       {{"e1", 1, 0, false}, {"e2", 1, 0, false}, {"t", 0, 0, true}, {"t", 0, 0, true}},
       {},
       {"e1", "e2", "t", "t"}},
      {"a withdrawn id loses what waits for it, also where it is the second id",
       {{"t1", 1, 0, true}, {"line", 2, 9, false}, {"e", 1, 0, false}, {"other", 3, 0, false}, {"line2", 1, 9, false}},
       {9, 1},
       {"other"}},
      {"a withdrawal leaves other ids' thumbnails replaceable in place",
       {{"t1", 1, 0, true}, {"c", 2, 9, false}, {"u1", 2, 0, true}},
       {9},
       {"t1", "u1"}},
      {"after its later event was withdrawn a thumbnail still keeps the order",
       {{"t1", 1, 0, true}, {"line", 1, 9, false}, {"x", 2, 0, false}, {"t2", 1, 0, true}},
       {9},
       {"x", "t2"}},
      {"an id's only line goes with it", {{"a", 1, 0, false}}, {1}, {}},
  };
  for (const OrderCase& c : cases) {
    host::EventQueue queue;
    for (const Post& post : c.posts) ASSERT_TRUE(queue.Push(post.line, Key(post.about, post.also, post.replaceable)));
    for (uint32_t id : c.withdrawn) queue.Withdraw(id);
    EXPECT_EQ(TakeAll(queue), c.read) << c.name;
  }
  // What is posted after a withdrawal is kept, thumbnails replaced as before.
  host::EventQueue queue;
  queue.Push("a", Key(1));
  queue.Withdraw(1);
  queue.Push("b", Key(1));
  queue.Push("t", Key(1, 0, true));
  queue.Push("t2", Key(1, 0, true));
  EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"b", "t2"}));
}

// The same rules as the queue, kept the plainest way: a vector searched from end to end.
class PlainQueue {
 public:
  void Push(const Post& post) {
    const uint64_t seq = ++seq_;
    const bool replaceable = post.replaceable && post.about != 0;
    if (replaceable) {
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (!(lines_[i].replaceable && lines_[i].about == post.about)) continue;
        if (lines_[i].seq == last_[post.about]) {
          lines_[i].line = post.line;
          return;
        }
        lines_.erase(lines_.begin() + static_cast<long>(i));
        break;
      }
    }
    lines_.push_back({post.line, post.about, post.also == post.about ? 0 : post.also, replaceable, seq});
    if (post.about != 0) last_[post.about] = seq;
    if (post.also != 0) last_[post.also] = seq;
  }
  void Withdraw(uint32_t id) {
    if (id == 0) return;  // no id
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [id](const Line& l) { return l.about == id || l.also == id; }),
                 lines_.end());
  }
  bool TakeOne(std::string* line) {
    if (lines_.empty()) return false;
    *line = lines_.front().line;
    lines_.erase(lines_.begin());
    return true;
  }

 private:
  struct Line {
    std::string line;
    uint32_t about;
    uint32_t also;
    bool replaceable;
    uint64_t seq;
  };
  std::vector<Line> lines_;
  uint64_t last_[8] = {};
  uint64_t seq_ = 0;
};

TEST(EventQueue, AgreesWithAPlainQueueOverRandomPostsWithdrawalsAndReads) {
  std::mt19937 random(2718);
  for (int round = 0; round < 200; ++round) {
    host::EventQueue queue;
    PlainQueue plain;
    int next = 0;
    for (int step = 0; step < 300; ++step) {
      const int what = static_cast<int>(random() % 10);
      if (what < 7) {
        const Post post{std::to_string(next++), static_cast<uint32_t>(random() % 5),
                        random() % 3 == 0 ? static_cast<uint32_t>(5 + random() % 3) : 0u, random() % 2 == 0};
        ASSERT_TRUE(queue.Push(post.line, Key(post.about, post.also, post.replaceable)));
        plain.Push(post);
      } else if (what == 7) {
        const uint32_t id = static_cast<uint32_t>(random() % 8);
        queue.Withdraw(id);
        plain.Withdraw(id);
      } else {
        std::string expected;
        if (!plain.TakeOne(&expected)) {
          EXPECT_EQ(queue.WaitingLines(), 0u);
          continue;
        }
        std::vector<std::string> one;
        ASSERT_TRUE(queue.Take(&one, 1));  // a line is taken whatever its size
        ASSERT_EQ(one.size(), 1u);
        ASSERT_EQ(one[0], expected) << "round " << round << " step " << step;
      }
    }
    std::vector<std::string> rest;
    std::string line;
    while (plain.TakeOne(&line)) rest.push_back(line);
    ASSERT_EQ(TakeAll(queue), rest) << "round " << round;
  }
}

TEST(EventQueue, FallsBehindOnlyOnWhatNothingReplaces) {
  host::EventQueue queue;
  const std::string picture(64 << 10, 'p');
  for (int i = 0; i < 1000; ++i) queue.Push(picture, Key(1 + i % 10, 0, true));
  EXPECT_FALSE(queue.FallingBehind());
  EXPECT_EQ(queue.WaitingLines(), 10u);
  EXPECT_EQ(queue.WaitingBytes(), 10 * picture.size());

  const std::string event(1000, 'e');
  size_t posted = 0;
  while (!queue.FallingBehind()) {
    queue.Push(event, Key(11));
    posted += event.size();
    ASSERT_LE(posted, host::EventQueue::kBehindBytes + event.size());
  }
  EXPECT_GT(posted, host::EventQueue::kBehindBytes);
  queue.Withdraw(11);
  EXPECT_FALSE(queue.FallingBehind());
}

TEST(EventQueue, TakesBatchesInOrderAndEndsOnceFinishedAndEmpty) {
  host::EventQueue queue;
  std::atomic<bool> taken(false);
  std::vector<std::string> batch;
  std::thread reader([&] {
    queue.Take(&batch, 10);
    taken = true;
  });
  queue.Push("first", Key(0));
  reader.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(batch, std::vector<std::string>{"first"});

  for (const char* line : {"abcd", "efgh", "ijkl", "a-line-longer-than-the-batch"}) queue.Push(line, Key(0));
  batch.clear();
  ASSERT_TRUE(queue.Take(&batch, 10));
  EXPECT_EQ(batch, (std::vector<std::string>{"abcd", "efgh"}));
  batch.clear();
  ASSERT_TRUE(queue.Take(&batch, 10));
  EXPECT_EQ(batch, std::vector<std::string>{"ijkl"});
  queue.Finish();
  EXPECT_FALSE(queue.Push("after the end", Key(0)));
  batch.clear();
  ASSERT_TRUE(queue.Take(&batch, 10));
  EXPECT_EQ(batch, std::vector<std::string>{"a-line-longer-than-the-batch"});
  EXPECT_FALSE(queue.Take(&batch, 10));
}

}  // namespace
