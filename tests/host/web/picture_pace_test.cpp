// The host program paces each page's pictures with a student that floods them, on
// loopback: a page gets at most one picture of the student per interval it asked for (the
// first at once), two pages each at their own pace, and a page that stops wanting gets none.
// Decided from counts: the pictures a page got between two entries of the host's log, against
// the host's clock between them ("At"), which no delay on the way to the page can shorten.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/classroom.h"
#include "host/web/host_program.h"
#include "host/web/raw_page.h"
#include "support/loopback_namespace.h"

namespace {

using web_test::HostProgram;
using web_test::Message;
using web_test::RawPage;

// What a page read, in order: a picture of `session`, or the log entry of a marker and its "At".
struct Seen {
  bool picture = false;
  uint32_t session = 0;
  std::string marker;
  int64_t at = 0;
};

// A marker: a command of the host's own that changes nothing (no tile has that key), which
// the host's log tells every page of.
std::string Marker(const std::string& name) { return "removeEndedTile:marker-" + name; }

// Reads the page until the log entry of marker `last`, keeping what it saw.
class Reader {
 public:
  Reader(RawPage& page, const std::string& last) : thread_([this, &page, last] { Run(page, last); }) {}
  ~Reader() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool finished() const { return finished_; }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  void Run(RawPage& page, const std::string& last) {
    Message message;
    while (page.Read(&message)) {
      Seen seen;
      if (message.binary) {
        seen.picture = true;
        seen.session = message.Session();
        seen_.push_back(seen);
        continue;
      }
      Json::Value entry;
      if (!Json::Reader().parse(message.bytes, entry) || !entry.isObject() || entry["Host"] != "log") continue;
      const std::string did = entry["Did"].asString();
      const std::string head = Marker("");
      if (did.compare(0, head.size(), head) != 0) continue;
      seen.marker = did.substr(head.size());
      seen.at = entry["At"].asInt64();
      seen_.push_back(seen);
      if (seen.marker == last) {
        finished_ = true;
        return;
      }
    }
  }

  std::vector<Seen> seen_;
  bool finished_ = false;
  std::thread thread_;
};

// The pictures of `session` between the markers `from` and `to`, and the host's
// milliseconds between them; false when either marker is missing.
bool Between(const std::vector<Seen>& seen, uint32_t session, const std::string& from, const std::string& to,
             int* pictures, int64_t* ms) {
  int64_t begin = -1;
  *pictures = 0;
  for (const Seen& s : seen) {
    if (s.marker == from) begin = s.at;
    if (begin < 0) continue;
    if (s.picture && s.session == session) ++*pictures;
    if (s.marker == to) {
      *ms = s.at - begin;
      return true;
    }
  }
  return false;
}

// The most pictures a page may get in `ms` of the host's time at one per `interval`: one
// per whole interval, one more for a window that starts just after a picture, and one that
// was handed over before the window and waited behind the marker.
int Most(int64_t ms, int64_t interval) { return static_cast<int>(ms / interval) + 2; }

TEST(HostProgramPicturePace, EachPageGetsAFloodingStudentsPicturesAtThePaceItAsked) {
  RUN_IN_LOOPBACK_NAMESPACE();
  demo::Options options;
  options.seed = 1;
  options.hostile.students = 1;
  options.hostile.pictureWidth = 160;
  options.hostile.pictureHeight = 100;
  std::string error;
  std::unique_ptr<demo::Classroom> classroom = demo::Classroom::Start(1, options, &error);
  ASSERT_TRUE(classroom) << error;

  HostProgram host;
  ASSERT_TRUE(host.ready());
  RawPage first, second;
  std::vector<Message> ignored;
  for (RawPage* page : {&first, &second}) {
    ASSERT_TRUE(page->Open(host.port(), host.token(), host.origin()));
    ASSERT_TRUE(page->PicturesUntil("{\"Host\":\"ready\"}", &ignored));
  }
  ASSERT_TRUE(first.Send("connectClient:127.0.0.1:" + std::to_string(classroom->Ports()[0])));
  ASSERT_TRUE(first.PicturesUntil("\"Id\":65536,\"Order\":1,\"State\":\"connected\"", &ignored));
  ASSERT_TRUE(second.PicturesUntil("\"Id\":65536,\"Order\":1,\"State\":\"connected\"", &ignored));
  EXPECT_TRUE(ignored.empty()) << "no page asked for pictures yet";

  // Each phase: what the pages ask, then markers a second apart.
  struct Phase {
    const char* name;
    std::vector<std::pair<RawPage*, std::string>> asks;
    int markers;
  } phases[] = {
      {"a", {{&first, "setThumbnail:65536:160:100:1"}}, 5},
      {"b", {{&first, "setThumbnail:65536:160:100:500"}}, 5},
      {"c", {{&second, "setThumbnail:65536:160:100:1000"}}, 5},
      {"d", {{&first, "setThumbnailOff:65536"}}, 5},
  };
  Reader first_reader(first, "end"), second_reader(second, "end");
  for (const Phase& phase : phases) {
    for (const auto& ask : phase.asks) ASSERT_TRUE(ask.first->Send(ask.second));
    for (int i = 0; i < phase.markers; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      ASSERT_TRUE(first.Send(Marker(std::string(phase.name) + std::to_string(i))));
    }
  }
  ASSERT_TRUE(first.Send(Marker("end")));
  first_reader.Join();
  second_reader.Join();
  ASSERT_TRUE(first_reader.finished() && second_reader.finished()) << "a page did not get every marker";

  struct Expected {
    const char* what;
    const Reader* reader;
    const char* from;
    const char* to;
    int64_t interval;  // 0: none at all
  } expected[] = {
      {"the first page at 1 s (asked as 1: seconds)", &first_reader, "a0", "a4", 1000},
      {"the second page, which asked for nothing", &second_reader, "a0", "b4", 0},
      {"the first page at 0.5 s", &first_reader, "b0", "b4", 500},
      {"the first page at 0.5 s beside the second", &first_reader, "c0", "c4", 500},
      {"the second page at 1 s beside the first", &second_reader, "c0", "c4", 1000},
      {"the first page once it stopped (after what waited for it)", &first_reader, "d1", "d4", 0},
      {"the second page while the first stopped", &second_reader, "d1", "d4", 1000},
  };
  int pictures[sizeof(expected) / sizeof(expected[0])] = {};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    const Expected& e = expected[i];
    int64_t ms = 0;
    ASSERT_TRUE(Between(e.reader->seen(), 65536, e.from, e.to, &pictures[i], &ms)) << e.what;
    if (e.interval == 0) {
      EXPECT_EQ(pictures[i], 0) << e.what;
      continue;
    }
    EXPECT_LE(pictures[i], Most(ms, e.interval)) << e.what << ", over " << ms << " ms";
    std::printf("%s: %d pictures in %lld ms\n", e.what, pictures[i], static_cast<long long>(ms));
    EXPECT_GE(pictures[i], 2) << e.what << ": the student's pictures come";
  }
  // Each at its own pace: the faster one gets more over the same markers.
  EXPECT_GT(pictures[2], pictures[0]) << "0.5 s against 1 s on the first page";
  EXPECT_GT(pictures[3], pictures[4]) << "0.5 s on the first page against 1 s on the second";
}

}  // namespace
