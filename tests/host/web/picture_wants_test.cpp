// What each page wants of each student's pictures, and what the host therefore asks
// each student: lessons as tables of page commands and times, and the orders they give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/web/picture_wants.h"

namespace {

using host::web::PageSession;
using host::web::PictureSize;
using host::web::PictureWants;

// Pages are only named: these are never looked into.
PageSession* PageNamed(char name) { return reinterpret_cast<PageSession*>(static_cast<uintptr_t>(name) * 16); }

// Undoes PageNamed: 'A' is 65, which becomes the pointer value 1040, and 1040 / 16 gives 65 again.
// The pointer is only a number here and must not be dereferenced.
char NameOf(PageSession* page) { return static_cast<char>(reinterpret_cast<uintptr_t>(page) / 16); }

// One step of a lesson, at `at` ms: "A setThumbnail:..." (a page's command), "A gone",
// "connected ID", "ended ID" or "tick"; then the orders it gives at once. And of a pace
// lesson: "picture ID" (the pages that take it at once, as "A 65536"), "A handed ID" (the
// page took the newest as it began), "turns" (the held pages whose turn came).
struct Step {
  // Counted from the teacher's start_, not from the step before, so the steps of a lesson are
  // listed in rising time.
  int at;
  std::string what;
  // Compared whole, so an empty list means the step must give nothing. For "picture" and "turns"
  // steps it holds page and session pairs instead of commands.
  std::vector<std::string> orders;
};

// A lesson's steps run in order on one teacher, so each step builds on the state the earlier ones
// left behind.
struct Lesson {
  const char* name;
  std::vector<Step> steps;
};

// Plays lesson steps against one PictureWants: it turns a step's text into a call and the call's
// result back into text, so that a lesson can be checked as plain strings.
class Teacher {
 public:
  // Returns what this one step gave. The orders list is fresh on each call, so nothing an earlier
  // step gave shows up again.
  std::vector<std::string> Do(const Step& step) {
    const PictureWants::Time now = start_ + std::chrono::milliseconds(step.at);
    std::vector<PictureWants::Order> orders;
    // Only the first space splits the step. Later ones stay in `second`, which is how "A
    // setThumbnail:65536:70000:-1: 1000x" keeps the space before its interval.
    const size_t space = step.what.find(' ');
    const std::string first = step.what.substr(0, space);
    // "tick" and "turns" have no space: `first` is then the whole text and `second` is empty.
    const std::string second = space == std::string::npos ? std::string() : step.what.substr(space + 1);
    std::vector<std::string> pages;
    if (first == "tick") {
      wants_.Tick(now, &orders);
    } else if (first == "picture") {
      const uint32_t session = static_cast<uint32_t>(std::stoul(second));
      std::vector<PageSession*> ready;
      wants_.Arrived(session, now, &ready);
      // The session is echoed from the step's own text, so a "picture" step really checks which
      // pages are ready and in what order.
      for (PageSession* page : ready) pages.push_back(std::string(1, NameOf(page)) + " " + second);
      return pages;
    } else if (first == "turns") {
      std::vector<PictureWants::Turn> turns;
      wants_.Turns(now, &turns);
      for (const PictureWants::Turn& turn : turns) {
        // Here the session comes from the turn itself, so a turn given for the wrong student fails
        // the lesson.
        pages.push_back(std::string(1, NameOf(turn.page)) + " " + std::to_string(turn.session));
      }
      // Tested on `second`, because `first` is the page's name: "A handed 65536" splits into "A"
      // and "handed 65536", and the number starts after the 7 characters of "handed ". A shorter
      // `second` such as "gone" simply compares unequal.
      return pages;
    } else if (second.compare(0, 7, "handed ") == 0) {
      wants_.Handed(PageNamed(first[0]), static_cast<uint32_t>(std::stoul(second.substr(7))), now);
    } else if (first == "connected") {
      // Takes no time: a reconnected student is asked again at once, without any grace.
      wants_.Connected(static_cast<uint32_t>(std::stoul(second)), &orders);
    } else if (first == "ended") {
      // Ended has no orders list to fill, so this step returns nothing by itself. That no off
      // follows is shown by the "gone" and "tick" steps after it.
      wants_.Ended(static_cast<uint32_t>(std::stoul(second)));
    } else if (second == "gone") {
      wants_.PageGone(PageNamed(first[0]), now, &orders);
    } else {
      // Whatever matched no branch above is taken as a page's command, so a misspelt step ends up
      // here and fails at Read.
      uint32_t session = 0;
      bool off = false;
      PictureSize size;
      // An EXPECT, since gtest's ASSERT macros need a function that returns void. After a failure
      // the step still goes on with whatever Read left in these variables.
      EXPECT_TRUE(PictureWants::Read(second, &session, &off, &size)) << second;
      if (off) {
        wants_.Off(PageNamed(first[0]), session, now, &orders);
      } else {
        // Ask also returns whether the wish is new to the page. That is dropped here and checked
        // in a test of its own below.
        wants_.Ask(PageNamed(first[0]), session, size, now, &orders);
      }
    }
    std::vector<std::string> commands;
    for (const PictureWants::Order& order : orders) commands.push_back(order.Command());
    return commands;
  }

  // Open to the tests, which ask it directly what is left once a lesson is over.
  PictureWants wants_;
  // A made-up instant instead of the real clock, so lessons run without waiting and give the same
  // result each time. An hour is a whole number of 5 ms steps, so a lesson's offsets fall on a 5
  // ms grid just as the full times do.
  const PictureWants::Time start_ = PictureWants::Time() + std::chrono::hours(1);
};

// Growth is ordered at once and shrinking waits for the grace. Wishes are joined by largest size
// and shortest interval: 960x600 every 2000 ms with 240x150 every 500 ms gives 960:600:500, an
// order neither page sent. An interval of 2 means 2000 ms, so beside a wish for 1000 it changes
// nothing.
TEST(PictureWants, EachLessonGivesTheOrdersAStudentShouldGet) {
  // Added to step times in milliseconds, so the lessons follow kGrace if it changes. The steps at
  // grace - 1 and at grace pin the edge: the order is due exactly when the grace has passed, not
  // after it.
  const int grace = static_cast<int>(PictureWants::kGrace.count());
  const Lesson lessons[] = {
      {"one page asks, asks the same again, then stops: the off waits for the grace",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {10, "A setThumbnail:65536:240:150:1000", {}},
        {20, "A setThumbnailOff:65536", {}},
        {20 + grace - 1, "tick", {}},
        {20 + grace, "tick", {"setThumbnailOff:65536"}},
        {20 + 2 * grace, "tick", {}}}},
      {"a page that reloads within the grace makes the student flap no more",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {0, "A setThumbnail:65537:240:150:1000", {"setThumbnail:65537:240:150:1000"}},
        {100, "A gone", {}},
        {900, "B setThumbnail:65536:240:150:1000", {}},
        {900 + grace, "tick", {"setThumbnailOff:65537"}}}},
      {"the largest wins at once; a smaller one only after the grace",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {10, "B setThumbnail:65536:960:600:500", {"setThumbnail:65536:960:600:500"}},
        {20, "A setThumbnail:65536:160:100:1000", {}},
        {30, "B setThumbnailOff:65536", {}},
        {30 + grace, "tick", {"setThumbnail:65536:160:100:1000"}}}},
      {"what grows goes out at once, with what has not shrunk yet",
       {{0, "A setThumbnail:65536:960:600:2000", {"setThumbnail:65536:960:600:2000"}},
        {10, "B setThumbnail:65536:240:150:500", {"setThumbnail:65536:960:600:500"}},
        {20, "B gone", {}},
        {20 + grace, "tick", {"setThumbnail:65536:960:600:2000"}}}},
      {"below 100 an interval counts seconds, as the student reads it",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {0, "B setThumbnail:65536:160:100:2", {}},
        {0, "C setThumbnail:65536:160:100:500", {"setThumbnail:65536:160:100:500"}}}},
      {"an interval of 0 stops the pictures, as setThumbnailOff does",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {0, "A setThumbnail:65536:160:100:0", {}},
        {grace, "tick", {"setThumbnailOff:65536"}}}},
      {"numbers are read as the engine reads them, the sizes on 16 bits",
       {{0, "A setThumbnail:65536:70000:-1: 1000x", {"setThumbnail:65536:4464:65535:1000"}}}},
      {"a student that connects again is asked again; one never asked is not",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {10, "connected 65536", {"setThumbnail:65536:160:100:1000"}},
        {10, "connected 65537", {}}}},
      {"a session that ends is forgotten: nothing asked, nothing switched off",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {10, "ended 65536", {}},
        {10, "A gone", {}},
        {10 + grace, "tick", {}}}},
      {"a page's off for a student it never asked for changes nothing",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {10, "B setThumbnailOff:65536", {}},
        {10, "B setThumbnailOff:65538", {}},
        {10 + grace, "tick", {}}}},
  };
  for (const Lesson& lesson : lessons) {
    // A new teacher for each lesson, so no wish or pending order leaks from one into the next.
    Teacher teacher;
    for (const Step& step : lesson.steps) {
      EXPECT_EQ(teacher.Do(step), step.orders) << lesson.name << "\n  at " << step.at << ": " << step.what;
    }
    // Whatever happened, everything is off in the end, and nothing is kept.
    const int last = lesson.steps.back().at;
    // Sent for all three names even if a lesson never used them, so PageGone must also accept a
    // page that asked for nothing or has already gone.
    for (char page : {'A', 'B', 'C'}) teacher.Do({last, std::string(1, page) + " gone", {}});
    // The pages went at `last`, so the grace of any off they caused is over exactly here. An
    // earlier tick would leave those sessions still kept.
    teacher.Do({last + grace, "tick", {}});
    // Only there because Asked needs somewhere to write; its value is not looked at.
    PictureSize asked;
    for (uint32_t session : {65536u, 65537u, 65538u}) EXPECT_FALSE(teacher.wants_.Asked(session, &asked)) << lesson.name;
    EXPECT_EQ(teacher.wants_.SessionsKept(), 0u) << lesson.name;
    EXPECT_EQ(teacher.wants_.PagesKept(), 0u) << lesson.name;
    // NextDue must turn false when all is done, or its caller would keep being told of work that
    // is not there.
    PictureWants::Time due;
    EXPECT_FALSE(teacher.wants_.NextDue(&due)) << lesson.name;
  }
}

// In the first lesson both pages take the picture of 10, so B's next turn is 510 and A's is 1010.
// Those of 20 and 300 are held, and B takes one picture at 510, not two. The one of 600 waits for
// 1010, when both turns fall together. A second "turns" at 1010 gives nothing, as no newer picture
// is held.
TEST(PictureWants, EachPageTakesAtMostOnePicturePerIntervalItAskedTheNewestAtItsTurn) {
  const Lesson lessons[] = {
      {"two pages at two paces: the first at once, then one per interval each",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {0, "B setThumbnail:65536:960:600:500", {"setThumbnail:65536:960:600:500"}},
        {10, "picture 65536", {"A 65536", "B 65536"}},
        {20, "picture 65536", {}},
        {300, "picture 65536", {}},
        {509, "turns", {}},
        {510, "turns", {"B 65536"}},
        {600, "picture 65536", {}},
        {1009, "turns", {}},
        {1010, "turns", {"A 65536", "B 65536"}},
        {1010, "turns", {}},
        {2100, "picture 65536", {"A 65536", "B 65536"}}}},
      {"a picture that comes after its turn goes at once; its page's next waits an interval from then",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {0, "picture 65536", {"A 65536"}},
        {1300, "picture 65536", {"A 65536"}},
        {2295, "picture 65536", {}},
        {2299, "turns", {}},
        {2300, "turns", {"A 65536"}}}},
      {"a turn falls on the 5 ms grid, never before the interval",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {3, "picture 65536", {"A 65536"}},
        {500, "picture 65536", {}},
        {1004, "turns", {}},
        {1005, "turns", {"A 65536"}}}},
      {"each student has its own pace on a page",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {0, "A setThumbnail:65537:240:150:1000", {"setThumbnail:65537:240:150:1000"}},
        {0, "picture 65536", {"A 65536"}},
        {400, "picture 65537", {"A 65537"}},
        {500, "picture 65536", {}},
        {900, "picture 65537", {}},
        {1000, "turns", {"A 65536"}},
        {1400, "turns", {"A 65537"}}}},
      {"a page that asks faster while a picture waits takes it at its new turn",
       {{0, "A setThumbnail:65536:240:150:1000", {"setThumbnail:65536:240:150:1000"}},
        {0, "picture 65536", {"A 65536"}},
        {100, "picture 65536", {}},
        {200, "A setThumbnail:65536:240:150:500", {"setThumbnail:65536:240:150:500"}},
        {499, "turns", {}},
        {500, "turns", {"A 65536"}}}},
      {"below 100 an interval counts seconds",
       {{0, "A setThumbnail:65536:160:100:2", {"setThumbnail:65536:160:100:2"}},
        {0, "picture 65536", {"A 65536"}},
        {1999, "picture 65536", {}},
        {1999, "turns", {}},
        {2000, "turns", {"A 65536"}}}},
      {"the newest handed as a page begins counts as its first",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {0, "A handed 65536", {}},
        {10, "picture 65536", {}},
        {1000, "turns", {"A 65536"}}}},
      {"a page that stops wanting loses its turn; when it asks again its first goes at once",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {0, "picture 65536", {"A 65536"}},
        {100, "picture 65536", {}},
        {200, "A setThumbnailOff:65536", {}},
        {1000, "turns", {}},
        {1100, "A setThumbnail:65536:160:100:1000", {}},
        {1100, "picture 65536", {"A 65536"}}}},
      {"a session that ends, or a page that goes, leaves no turn behind",
       {{0, "A setThumbnail:65536:160:100:1000", {"setThumbnail:65536:160:100:1000"}},
        {0, "B setThumbnail:65537:160:100:1000", {"setThumbnail:65537:160:100:1000"}},
        {0, "picture 65536", {"A 65536"}},
        {0, "picture 65537", {"B 65537"}},
        {10, "picture 65536", {}},
        {10, "picture 65537", {}},
        {20, "ended 65536", {}},
        {20, "B gone", {}},
        {1000, "turns", {}}}},
      {"a student no page wants takes nothing",
       {{0, "picture 65536", {}}, {0, "turns", {}}}},
  };
  for (const Lesson& lesson : lessons) {
    Teacher teacher;
    for (const Step& step : lesson.steps) {
      EXPECT_EQ(teacher.Do(step), step.orders) << lesson.name << "\n  at " << step.at << ": " << step.what;
    }
    const int last = lesson.steps.back().at;
    // The pace lessons use only pages A and B.
    for (char page : {'A', 'B'}) teacher.Do({last, std::string(1, page) + " gone", {}});
    // Leaving drops the pages' turns, but the off to each student still waits for its grace, and
    // NextDue covers both kinds of waiting.
    teacher.Do({last + static_cast<int>(PictureWants::kGrace.count()), "tick", {}});
    PictureWants::Time due;
    EXPECT_FALSE(teacher.wants_.NextDue(&due)) << lesson.name << ": nothing waits once every page has gone";
    EXPECT_EQ(teacher.wants_.SessionsKept(), 0u) << lesson.name;
  }
}

// Calls PictureWants directly, for the results that lessons do not show: return values, lookups
// and due times. The steps build on each other, so their order matters.
TEST(PictureWants, KnowsWhichPagesWantWhichStudentsAndWhenItNextHasWork) {
  PictureWants wants;
  const PictureWants::Time now = PictureWants::Time() + std::chrono::hours(1);
  std::vector<PictureWants::Order> orders;
  PageSession* a = PageNamed('A');
  PageSession* b = PageNamed('B');
  EXPECT_TRUE(wants.Ask(a, 65536, {160, 100, 1000}, now, &orders)) << "new to this page";
  EXPECT_FALSE(wants.Ask(a, 65536, {240, 150, 1000}, now, &orders)) << "a change, not a new wish";
  // True although b wants less than is already asked of the student: the answer is about this
  // page's wish, not about whether an order results.
  EXPECT_TRUE(wants.Ask(b, 65536, {160, 100, 1000}, now, &orders));
  // Pages come in the order they first asked; a's change of size in between did not move it.
  EXPECT_EQ(wants.PagesOf(65536), (std::vector<PageSession*>{a, b}));
  EXPECT_TRUE(wants.PagesOf(65537).empty());
  EXPECT_TRUE(wants.Wants(b, 65536));
  PictureWants::Time due;
  EXPECT_FALSE(wants.NextDue(&due)) << "nothing waits while the wishes only grow";

  EXPECT_TRUE(wants.WantsAny(a));
  EXPECT_EQ(wants.SessionsOf(a), (std::vector<uint32_t>{65536}));
  // With a's 240x150 gone only b's 160x100 is left, so the student's order has to shrink.
  wants.Off(a, 65536, now, &orders);
  EXPECT_FALSE(wants.Wants(a, 65536));
  EXPECT_FALSE(wants.WantsAny(a));
  EXPECT_TRUE(wants.SessionsOf(a).empty());
  EXPECT_TRUE(wants.WantsAny(b));
  ASSERT_TRUE(wants.NextDue(&due)) << "the shrink to what b wants waits";
  EXPECT_EQ(due, now + PictureWants::kGrace);
  // The same wish a had before its off, yet new again, since the off had removed it.
  EXPECT_TRUE(wants.Ask(a, 65536, {240, 150, 1000}, now, &orders));
  EXPECT_FALSE(wants.NextDue(&due)) << "back as it was: nothing to do";

  std::vector<PageSession*> ready;
  // `ready` is not cleared between the two calls, so the check below sees what both of them added.
  wants.Arrived(65536, now, &ready);
  wants.Arrived(65536, now + std::chrono::milliseconds(1), &ready);
  // Each page appears once: the first picture went to both, the second to neither. b is now ahead
  // of a, because a's off and new wish put it at the end.
  EXPECT_EQ(ready, (std::vector<PageSession*>{b, a}));
  ASSERT_TRUE(wants.NextDue(&due)) << "the second picture waits for the pages' turn";
  // The interval runs from the first picture, at `now`, and not from the held one 1 ms later.
  EXPECT_EQ(due, now + std::chrono::milliseconds(1000));
}

// The name must match in full and in case, so "setThumbnails" and "SetThumbnail" are refused.
// Missing numbers are not: "setThumbnail:65536" has no interval and reads as an off, and
// "setThumbnailOff" alone reads as an off for session 0.
TEST(PictureWants, ReadsOnlyPictureCommands) {
  struct Case {
    const char* text;
    bool read;
    uint32_t session;
    bool off;
  } cases[] = {
      {"setThumbnail:65536:160:100:1000", true, 65536, false},
      {"setThumbnailOff:65536", true, 65536, true},
      {"setThumbnailOff", true, 0, true},
      {"setThumbnail:65536", true, 65536, true},
      {"setThumbnails:65536:1:1:1", false, 0, false},
      {"SetThumbnail:65536:1:1:1", false, 0, false},
      {"lockClient:65536", false, 0, false},
      {"", false, 0, false},
  };
  for (const Case& c : cases) {
    uint32_t session = 0;
    bool off = false;
    PictureSize size;
    EXPECT_EQ(PictureWants::Read(c.text, &session, &off, &size), c.read) << c.text;
    // For a refused text only the return value counts; what Read leaves in the outputs is not
    // checked.
    if (!c.read) continue;
    EXPECT_EQ(session, c.session) << c.text;
    EXPECT_EQ(off, c.off) << c.text;
  }
}

}  // namespace
