// What the host sends the class on its own: each web list once to every student that
// connects after it was set, to that student alone, whatever pages do, and nothing kept
// beyond the sessions alive.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "host/web/standing_orders.h"

namespace {

using host::web::StandingOrders;

// A step: "> command", "< event" (its key about the event's id), "<! event" (a session's
// last event, keyed so), or "= commands due, joined by |" (taken).
struct Case {
  const char* what;
  std::vector<std::string> steps;
};

// The event that counts as a connect. The name is a parameter so that a case can repeat the event
// for the same id with another text.
std::string Student(uint32_t id, const std::string& name = "PC-01") {
  return "{\"NC\":\"4\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"Connected\":\"1\",\"Name\":\"" + name +
         "\",\"IPAddress\":\"127.0.0.1:5405\",\"UserName\":\"ann\",\"ProductCode\":\"\"}}";
}
// A session's first event. Here Data is a string that holds JSON, hence the doubled escaping. An
// id announced again is a new connection, even if its old one was not seen to end.
std::string Announced(uint32_t id) {
  return "{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"{\\\"ipAddress\\\":\\\"127.0.0.1\\\"}\"}";
}
std::string Lost(uint32_t id) {
  return "{\"NC\":\"100\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"SocketError\":\"-100\"}}";
}

// The number after the first "ID":" (six characters, skipped by + 6), or 0 without one, as for
// {"NC":4} or an empty event. The step's "< " in front does no harm to the search. The cast keeps
// the low 32 bits: 99999999999 becomes 1215752191, so in that case key and text disagree, and the
// event must still not count as a connect.
uint32_t IdOf(const std::string& event) {
  const size_t at = event.find("\"ID\":\"");
  // strtoull, not stoul: an id too large for a 32-bit long must not throw.
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoull(event.c_str() + at + 6, nullptr, 10));
}

// A list's entries are separated by line breaks; this one has two.
const char kFilter[] = "setWebFilter:games.example\nchat.example";
const char kApproved[] = "setApprovedWebList:lesson.example";

// What the host has the engine send one student.
std::string Filter(uint32_t id) { return "sendWebFilter:" + std::to_string(id); }
// The commands due name the student and not the list's content, which is why a list set twice is
// still due once. For one student the filter comes before the approved list.
std::string Approved(uint32_t id) { return "sendApprovedWebList:" + std::to_string(id); }

// Each case runs its steps in order on an object of its own. Setting a list clears what is due of
// that list, since the engine sends it to those already connected; the other list stays due. A
// final "= " with nothing after it asserts that nothing is due.
TEST(StandingOrders, EachListGoesOnceToEveryStudentThatConnectsAfterItWasSet) {
  // Copies as std::string, because "> " + kFilter would add two character pointers and not
  // compile.
  const std::string filter = kFilter, approved = kApproved;
  const Case cases[] = {
      {"no list set: nothing", {"< " + Student(65536), "= "}},
      {"a student connects after both lists", {"> " + filter, "> " + approved, "< " + Student(65536),
                                               "= " + Filter(65536) + "|" + Approved(65536), "= "}},
      {"only the list set goes", {"> " + approved, "< " + Student(65536), "= " + Approved(65536)}},
      {"a list set twice goes once", {"> setWebFilter:a.example", "> " + filter, "< " + Student(65536),
                                      "= " + Filter(65536)}},
      {"a list set empty is sent", {"> setWebFilter:", "< " + Student(65536), "= " + Filter(65536)}},
      {"students that connect together each get their own",
       {"> " + filter, "< " + Student(65536), "< " + Student(65537), "< " + Student(65538),
        "= " + Filter(65536) + "|" + Filter(65537) + "|" + Filter(65538)}},
      {"a student connected before gets nothing when another connects",
       {"> " + filter, "< " + Student(65536), "= " + Filter(65536), "< " + Student(65537), "= " + Filter(65537),
        "< " + Student(65538), "= " + Filter(65538)}},
      {"a student connected before a list is set is served by the set",
       {"< " + Student(65536), "> " + filter, "= ", "< " + Student(65537), "= " + Filter(65537)}},
      {"a list set after the connect serves it (the engine sends it to everyone connected)",
       {"> " + filter, "< " + Student(65536), "> setWebFilter:new.example", "= "}},
      {"the other list is still due",
       {"> " + filter, "> " + approved, "< " + Student(65536), "> setWebFilter:new.example", "= " + Approved(65536)}},
      {"a session that ends before its lists go is sent nothing",
       {"> " + filter, "< " + Student(65536), "<! " + Lost(65536), "< " + Student(65537), "> closeSession:65537",
        "= "}},
      {"a second NC 4 of one connection sends nothing more",
       {"> " + filter, "< " + Student(65536), "= " + Filter(65536), "< " + Student(65536, "PC-02"), "= "}},
      {"a session that ended and comes back is sent again",
       {"> " + filter, "< " + Student(65536), "= " + Filter(65536), "<! " + Lost(65536), "< " + Announced(65536),
        "< " + Student(65536), "= " + Filter(65536)}},
      {"an id taken again by a new session is a new connection",
       {"> " + filter, "< " + Student(65536), "= " + Filter(65536), "< " + Announced(65536), "< " + Student(65536),
        "= " + Filter(65536)}},
      {"closed by the page, then taken again",
       {"> " + filter, "< " + Student(65536), "= " + Filter(65536), "> closeSession:65536", "< " + Student(65536),
        "= " + Filter(65536)}},
      {"a gateway's conversation is no student",
       {"> " + filter, "< {\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"10.0.0.1\","
                       "\"PublishRoom\":\"1\"}}",
        "= "}},
      {"a student's name that reads like a key changes nothing",
       {"> " + filter, "< {\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Connected\":\"1\",\"IPAddress\":"
                       "\"x\\\",\\\"Name\\\":\\\"\"}}",
        "= "}},
      {"other events and broken texts are no connect",
       {"> " + filter, "< {\"NC\":\"12\",\"ID\":\"65536\",\"Data\":{\"Platform\":\"1\"}}", "< {\"NC\":4}",
        "< {\"NC\":\"4\",\"ID\":\"0\",\"Data\":{\"Connected\":\"1\",\"Name\":\"x\"}}",
        "< {\"NC\":\"4\",\"ID\":\"99999999999\",\"Data\":{\"Connected\":\"1\",\"Name\":\"x\"}}", "< ", "= "}},
      {"other commands are no list",
       {"> setWebFilterX:a", "> getWebIcon:a.example", "> sendURL:65536:a.example", "> sendWebFilter:65536",
        "< " + Student(65536), "= "}},
  };
  for (const Case& c : cases) {
    // Puts the case's description on each failure below, including those reported without a text
    // of their own.
    SCOPED_TRACE(c.what);
    StandingOrders orders;
    for (const std::string& step : c.steps) {
      // The prefixes differ by their second character at the latest, so the order of these tests
      // does not matter. The text after the prefix may be empty: the step "< " hands over an empty
      // event.
      if (step.compare(0, 2, "> ") == 0) {
        orders.ApplyCommand(step.substr(2));
      } else if (step.compare(0, 3, "<! ") == 0) {
        pp::MessageKey key;
        key.about = IdOf(step);
        // The ending is told through the key, beside the event's own text.
        key.ends = true;
        orders.ApplyEvent(step.substr(3), key);
      } else if (step.compare(0, 2, "< ") == 0) {
        pp::MessageKey key;
        key.about = IdOf(step);
        orders.ApplyEvent(step.substr(2), key);
      } else {
        std::string due;
        // One string for the whole batch, so order and number are checked together: two lists for
        // one student read "sendWebFilter:65536|sendApprovedWebList:65536".
        for (const std::string& command : orders.TakeDue()) due += (due.empty() ? "" : "|") + command;
        EXPECT_EQ(due, step.substr(2)) << "at step " << step;
        // Taking empties the queue. That is what lets a later "=" step in the same case show just
        // what has become due since.
        EXPECT_FALSE(orders.Due());
      }
    }
  }
}

// Nothing is taken inside the loop, so each session ends with its list still due, and both the
// session and its pending list must go.
TEST(StandingOrders, KeepsNothingOfSessionsThatEnded) {
  StandingOrders orders;
  orders.ApplyCommand(kFilter);
  for (uint32_t id = 65536; id < 65536 + 3000; ++id) {
    pp::MessageKey key;
    key.about = id;
    orders.ApplyEvent(Student(id), key);
    // The three ways a session ends take turns, a thousand times each. 65536 % 3 is 1, so the
    // first student is lost, the second gets event 3 and the third is closed by a command.
    if (id % 3 == 0) {
      orders.ApplyCommand("closeSession:" + std::to_string(id));
    } else {
      // Marked as ending for the lost ones alone. For event 3 the mark stays false, so the event's
      // text has to be enough to end the session.
      key.ends = id % 3 == 1;
      orders.ApplyEvent(id % 3 == 1 ? Lost(id) : "{\"NC\":\"3\",\"ID\":\"" + std::to_string(id) + "\"}", key);
    }
  }
  // Zero after 3000 connects: one kind of ending left unhandled would show as 1000 here.
  EXPECT_EQ(orders.Connected(), 0u);
  EXPECT_FALSE(orders.Due());
  EXPECT_TRUE(orders.TakeDue().empty());
}

}  // namespace
