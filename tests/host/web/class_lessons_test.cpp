// The class's rules where they live, through the road production takes: events posted to the
// web server as the engine posts them, commands sent by a page over its WebSocket, and what a
// page is told, read back as a page reads it. Each lesson runs with a page open all along;
// then a page opens late, and both must show the same class.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/web/page_view.h"
#include "host/web/server_fixture.h"
#include "host/web/web_client.h"
#include "host/web/web_server.h"
#include "nc_korvath/base/conv.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;
using web_test::PageView;

// Drives a listening web server with scripted steps and checks what its pages are told. Small
// builders turn ids, addresses and JSON fragments into steps, which join into one list per lesson.
// Lesson replays the list through Run, with Settle as the barrier that proves the host has caught
// up, and then hands the collected view to the test's own check. The server is set up once per
// test, so a second Lesson in the same test goes on from the class the first one left. Nothing
// answers a command by itself, so each lesson must also post the events that an engine would send
// back.
const char kToken[] = "0123456789abcdef0123456789abcdef";

// One step of a lesson: an event the engine posts ("E"), or a command a page sends ("C").
struct Step {
  // 'E' goes to the server's Post; Run sends any other kind over the page's socket.
  char kind;
  std::string text;
};
typedef std::vector<Step> Steps;

Step E(const std::string& text) { return Step{'E', text}; }
Step C(const std::string& text) { return Step{'C', text}; }

std::string Id(uint32_t id) { return std::to_string(id); }
// Wraps text as a JSON string, so that JSON can travel inside JSON: {"a":"b"} becomes
// "{\"a\":\"b\"}". Only quotes and backslashes are escaped, so text with line breaks or other
// control characters would give invalid JSON.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Data is a string that itself holds JSON, unlike the plain object in Nc4, hence the call to
// Quote.
Step Nc1(uint32_t id, const std::string& ip) {
  return E("{\"NC\":\"1\",\"ID\":\"" + Id(id) + "\",\"Data\":" + Quote("{\"ipAddress\":\"" + ip + "\"}") + "}");
}
// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes. The
// address may carry a port, which is how a student without a matching connect can still get its
// full key.
Step Nc4(uint32_t id, const std::string& name, const std::string& ip, const std::string& user = "ann") {
  return E("{\"NC\":\"4\",\"ID\":\"" + Id(id) + "\",\"Data\":{\"Connected\":\"1\",\"Name\":\"" + name +
           "\",\"IPAddress\":\"" + ip + "\",\"UserName\":\"" + user + "\",\"ProductCode\":\"\"}}");
}
// Both data and extra are raw JSON. Text needs its own quotes, and extra must start with a comma
// because it lands right after the ID: Ev(41, 65536, "\"1\"", ",\"SurveyID\":\"262144\"") gives
// {"NC":"41","ID":"65536","SurveyID":"262144","Data":"1"}.
Step Ev(int nc, uint32_t id, const std::string& data = "\"0\"", const std::string& extra = "") {
  return E("{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + Id(id) + "\"" + extra + ",\"Data\":" + data + "}");
}
// A student connected at 10.0.0.N:41000.
Steps Student(uint32_t id, int n) {
  const std::string ip = "10.0.0." + std::to_string(n);
  // The connect must come first: NC 1 brings only the bare address, and the port in the tile's key
  // is taken from the connect that is waiting for it.
  return {C("connectClient:" + ip + ":41000"), Nc1(id, ip), Nc4(id, "PC-" + std::to_string(n), ip + ":41000")};
}
// Must build the same address and port as Student, or lookups by this key find no tile.
std::string KeyOf(int n) { return "10.0.0." + std::to_string(n) + ":41000"; }

// Keeps the steps in reading order. A bare braced list cannot be an operand of +, so callers write
// Steps{...} around single steps.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ClassLessonsTest : public web_test::ServerFixture {
 protected:
  void SetUp() override {
    // A failure inside Listen would otherwise only end Listen itself, and the lines below would go
    // on to use the server.
    ASSERT_NO_FATAL_FAILURE(Listen(ServerOptions(), kToken));
    // The runner stands where an engine would be, but only records the command; no event comes
    // back from it.
    server_->SetCommandRunner([this](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back(text);
    });
    RunLoop();
  }

  bool Open(web_test::Page* page) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
    return page->Open(server_->port(), kToken, origin);
  }

  // Reads until the page has been told everything that changed before now.
  void Settle(web_test::Page* page, PageView* view) {
    // The number is new for every call in a test, whichever page asks, so an answer to an earlier
    // echo can never end a later wait.
    const std::string n = std::to_string(++echoes_);
    ASSERT_TRUE(page->Send("echo:" + n));
    std::string message;
    // Everything read before the echo's answer is applied to the view as well, so when the loop
    // ends the view holds all that was told ahead of it.
    while (view->echo != n) {
      ASSERT_TRUE(page->Read(&message)) << "the page was not answered";
      view->Apply(message);
    }
  }

  // Events are posted as the engine posts them; an event that follows a command waits until
  // the host has taken the command, as the engine's answer to a command would.
  void Run(const Steps& steps, web_test::Page* page, PageView* view) {
    bool commanded = false;
    for (const Step& step : steps) {
      if (step.kind == 'E') {
        // Commands travel over the socket while events are posted directly, so nothing else orders
        // the two. Without this wait an NC 1 could overtake its connectClient, and the student
        // would be keyed as "#65536" instead of by address and port.
        if (commanded) Settle(page, view);
        // One wait covers the whole run of events that follows; the next wait is due only after
        // another command.
        commanded = false;
        server_->Post(std::make_shared<const std::string>(step.text), pp::MessageKey());
      } else {
        ASSERT_TRUE(page->Send(step.text));
        commanded = true;
      }
    }
  }

  // Runs the lesson with a page open all along, then opens a late page: both show the same
  // class, which `check` reads.
  void Lesson(const Steps& steps, const std::function<void(const PageView&)>& check) {
    // In a test's second or later lesson this page also opens onto an existing class, so its view
    // starts from what the server tells a newcomer and then follows the live changes.
    web_test::Page early;
    ASSERT_TRUE(Open(&early));
    PageView seen;
    Settle(&early, &seen);
    Run(steps, &early, &seen);
    // Run does not wait after its last step. Without this the late page could open before a final
    // command was taken, and the early view could miss the last changes.
    Settle(&early, &seen);
    web_test::Page late;
    ASSERT_TRUE(Open(&late));
    PageView told;
    Settle(&late, &told);
    EXPECT_EQ(seen.strange, 0u);
    EXPECT_TRUE(told.ready);
    EXPECT_TRUE(seen.SameClass(told)) << "the late page shows another class";
    check(seen);
  }

  // Guards commands_, which the runner fills while the server's loop is running.
  std::mutex lock_;
  std::vector<std::string> commands_;
  // Counts over the whole test rather than per page; the first echo sent is "1".
  int echoes_ = 0;
};

TEST_F(ClassLessonsTest, AStudentIsKeyedByTheAddressItsConnectAskedForAndShowsItsState) {
  Lesson(Student(65536, 5) + Steps{C("lockClient:65536")} +
             Steps{C("connectClient:10.0.0.6"), Nc1(65537, "10.0.0.6"), Nc4(65537, "PC-06", "10.0.0.6", "ben")} +
             Steps{Nc1(65538, "10.0.0.7:6000")},
         [](const PageView& view) {
           ASSERT_EQ(view.tiles.size(), 3u);
           const Json::Value* first = view.Tile(KeyOf(5));
           ASSERT_NE(first, nullptr);
           EXPECT_EQ((*first)["State"].asString(), "connected");
           EXPECT_EQ((*first)["Name"].asString(), "PC-5");
           EXPECT_EQ((*first)["User"].asString(), "ann");
           EXPECT_TRUE((*first)["Locked"].asBool());
           EXPECT_EQ((*first)["Port"].asInt(), 41000);
           // No port asked for: the default; a port in the address: that one, connecting.
           ASSERT_NE(view.Tile("10.0.0.6:5405"), nullptr);
           ASSERT_NE(view.Tile("10.0.0.7:6000"), nullptr);
           EXPECT_EQ((*view.Tile("10.0.0.7:6000"))["State"].asString(), "connecting");
           EXPECT_LT((*first)["Order"].asInt(), (*view.Tile("10.0.0.7:6000"))["Order"].asInt());
         });
}

TEST_F(ClassLessonsTest, AStudentWithoutAnAddressIsKeyedByItsIdUntilItsConnectionSaysOne) {
  // With no connect before it, the bare address in this NC 1 has no port and is not enough for a
  // key.
  Lesson({Nc1(65536, "10.0.0.8")}, [](const PageView& view) { ASSERT_NE(view.Tile("#65536"), nullptr); });
  // The same session goes on here: its NC 4 brings address and port, so the tile moves to the new
  // key, the "#65536" entry disappears and the id stays.
  Lesson({Nc4(65536, "PC-08", "10.0.0.8:7000")}, [](const PageView& view) {
    EXPECT_EQ(view.Tile("#65536"), nullptr);
    ASSERT_NE(view.Tile("10.0.0.8:7000"), nullptr);
    EXPECT_EQ((*view.Tile("10.0.0.8:7000"))["Id"].asInt(), 65536);
  });
}

TEST_F(ClassLessonsTest, AnEndedStudentKeepsItsTileUntilRemovedOrReplaced) {
  // Three ways for a session to end. NC 100 carries its reason in a SocketError field, NC 5 and NC
  // 3 as plain Data; the tile's End has the NC number as Code and the number sent as Reason in
  // each form.
  const Steps ended = Student(65536, 1) + Student(65537, 2) + Student(65538, 3) +
                      Steps{Ev(100, 65536, "{\"SocketError\":\"-101\"}"), Ev(5, 65537, "\"1\""),
                            Ev(3, 65538, "\"-102\"")};
  Lesson(ended, [](const PageView& view) {
    ASSERT_EQ(view.Count("ended"), 3u);
    EXPECT_EQ((*view.Tile(KeyOf(1)))["End"]["Code"].asInt(), 100);
    EXPECT_EQ((*view.Tile(KeyOf(1)))["End"]["Reason"].asInt(), -101);
    EXPECT_EQ((*view.Tile(KeyOf(2)))["End"]["Reason"].asInt(), 1);
    EXPECT_TRUE((*view.Tile(KeyOf(1)))["Help"].isNull());
    size_t ends = 0;
    // isMember gives a bool, so each entry adds 0 or 1; the log must hold one such entry per ended
    // student.
    for (const auto& entry : view.log) ends += entry.second.isMember("Ended");
    EXPECT_EQ(ends, 3u);
  });
  // A new session at the key takes the tile; the teacher removes one, then all.
  Lesson(Student(65539, 1) + Steps{C("removeEndedTile:" + KeyOf(2))}, [](const PageView& view) {
    EXPECT_EQ((*view.Tile(KeyOf(1)))["State"].asString(), "connected");
    EXPECT_EQ(view.Tile(KeyOf(2)), nullptr);
    EXPECT_EQ(view.Count("ended"), 1u);
  });
  // The third student's tile, untouched by the lesson before, is the one that remains for this to
  // clear.
  Lesson({C("removeEndedTiles")}, [](const PageView& view) { EXPECT_EQ(view.Count("ended"), 0u); });
}

TEST_F(ClassLessonsTest, OnlyTheLast1000EndedTilesAreKept) {
  Steps steps;
  for (uint32_t i = 0; i < 1005; ++i) {
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    // Each connect is answered before the next is sent, so the limit on waiting connects does not
    // come into play here.
    steps.push_back(C("connectClient:" + ip + ":5405"));
    steps.push_back(Nc1(65536 + i, ip));
    steps.push_back(Ev(3, 65536 + i, "\"-102\""));
  }
  Lesson(steps, [](const PageView& view) {
    EXPECT_EQ(view.Count("ended"), 1000u);
    EXPECT_EQ(view.Tile("10.1.0.1:5405"), nullptr);  // the oldest went
    EXPECT_EQ(view.Tile("10.1.0.5:5405"), nullptr);
    EXPECT_NE(view.Tile("10.1.0.6:5405"), nullptr);
    EXPECT_NE(view.Tile("10.1.4.5:5405"), nullptr);
  });
}

TEST_F(ClassLessonsTest, SixtyFourConnectsWaitForTheirAnswerAndNoMore) {
  auto connects = [](int count) {
    Steps steps;
    // All connects are sent before any answer is posted, so that all of them wait at once. The
    // answers follow in the same order, with ids from 65535 + 1 = 65536 upwards.
    for (int i = 1; i <= count; ++i) steps.push_back(C("connectClient:10.2.0." + std::to_string(i) + ":6000"));
    for (int i = 1; i <= count; ++i) steps.push_back(Nc1(65535 + static_cast<uint32_t>(i), "10.2.0." + std::to_string(i)));
    return steps;
  };
  Lesson(connects(64), [](const PageView& view) {
    EXPECT_EQ(view.tiles.size(), 64u);
    // Port 6000 is known only from the connects. A student whose connect had been dropped would be
    // found under its id and missed here.
    for (int i = 1; i <= 64; ++i) EXPECT_NE(view.Tile("10.2.0." + std::to_string(i) + ":6000"), nullptr) << i;
  });
}

TEST_F(ClassLessonsTest, ASixtyFifthWaitingConnectDropsTheOldest) {
  Steps steps;
  for (int i = 1; i <= 65; ++i) steps.push_back(C("connectClient:10.3.0." + std::to_string(i) + ":6000"));
  // The oldest was dropped: the first student's NC 1 meets the second's connect, and is
  // keyed by its id until it says its address.
  steps.push_back(Nc1(65536, "10.3.0.1"));
  // The third's connect is still waiting, so this student gets port 6000, which its NC 1 does not
  // mention.
  steps.push_back(Nc1(65537, "10.3.0.3"));
  Lesson(steps, [](const PageView& view) {
    EXPECT_NE(view.Tile("#65536"), nullptr);
    EXPECT_NE(view.Tile("10.3.0.3:6000"), nullptr);
  });
}

TEST_F(ClassLessonsTest, AChatKeepsItsMembersAndAStudentIsInTheNewestChatItIsIn) {
  // The chat ids come from the NC 20 that follows each createChat. The first student joins 196608
  // and is then only invited to 196609, yet the newer chat is the one its tile shows. The second
  // leaves 196608 and is in no chat.
  const Steps steps = Student(65536, 1) + Student(65537, 2) +
                      Steps{C("createChat:0.page.1:Maths"), Ev(20, 196608), C("inviteToChat:196608:65536"),
                            C("inviteToChat:196608:65537"), Ev(21, 65536, "\"196608\""),
                            C("createChat:0.page.2:Art"), Ev(20, 196609), C("inviteToChat:196609:65536"),
                            Ev(22, 65537, "\"196608\"")};
  Lesson(steps, [](const PageView& view) {
    ASSERT_EQ(view.chats.size(), 2u);
    const Json::Value& maths = view.chats.at(196608);
    EXPECT_EQ(maths["Name"].asString(), "Maths");
    EXPECT_EQ(maths["Tag"].asString(), "0.page.1");
    ASSERT_EQ(maths["Members"].size(), 2u);
    EXPECT_EQ(maths["Members"][0]["State"].asString(), "joined");
    // A student that left stays in the member list with that state; one that is ejected is taken
    // off the list, as the last lesson shows.
    EXPECT_EQ(maths["Members"][1]["State"].asString(), "left");
    EXPECT_EQ((*view.Tile(KeyOf(1)))["Chat"]["Id"].asInt(), 196609);
    EXPECT_EQ((*view.Tile(KeyOf(1)))["Chat"]["Member"].asString(), "invited");
    EXPECT_TRUE((*view.Tile(KeyOf(2)))["Chat"].isNull());
  });
  // Closing the newest puts the student back in the older one; ejecting takes it out.
  Lesson({C("closeChat:196609")}, [](const PageView& view) {
    EXPECT_EQ(view.chats.count(196609), 0u);
    EXPECT_EQ((*view.Tile(KeyOf(1)))["Chat"]["Id"].asInt(), 196608);
  });
  // With 196609 already closed, this was the first student's only chat, so its tile has none left.
  // The one remaining member is the student that had left.
  Lesson({C("ejectFromChat:196608:65536")}, [](const PageView& view) {
    EXPECT_TRUE((*view.Tile(KeyOf(1)))["Chat"].isNull());
    EXPECT_EQ(view.chats.at(196608)["Members"].size(), 1u);
  });
}

TEST_F(ClassLessonsTest, AChatKeepsItsLast100LinesWithTheNamesTheirSendersHadThen) {
  Steps steps = Steps{C("update:{\"OperatorName\":\"Ms Smith\"}"), C("createChat:0:Maths"), Ev(20, 196608),
                      C("sendChat:196608:first")};
  // Six students, eighteen lines each: none writes faster than the class takes.
  for (uint32_t s = 0; s < 6; ++s) steps = steps + Student(65536 + s, static_cast<int>(s) + 1);
  for (int i = 0; i < 18; ++i) {
    for (uint32_t s = 0; s < 6; ++s) {
      steps.push_back(Ev(23, 65536 + s, "{\"Name\":\"\",\"Msg\":\"line " + std::to_string(i) + "\"}",
                         ",\"ChatID\":\"196608\""));
    }
  }
  // The name changes before the last line is sent, so that line must carry the new one.
  steps.push_back(C("update:{\"OperatorName\":\"Mr Jones\"}"));
  steps.push_back(C("sendChat:196608:last"));
  Lesson(steps, [](const PageView& view) {
    const std::map<int64_t, Json::Value>& lines = view.lines.at(196608);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.begin()->second["Text"].asString(), "line 1");  // the oldest nine went
    EXPECT_EQ(lines.begin()->second["Machine"].asString(), "PC-4");
    EXPECT_EQ(lines.begin()->second["Name"].asString(), "PC-4");  // no name given: the machine's
    EXPECT_EQ(lines.rbegin()->second["Text"].asString(), "last");
    EXPECT_EQ(lines.rbegin()->second["Name"].asString(), "Mr Jones");
  });
}

TEST_F(ClassLessonsTest, AStudentThatWritesFasterThanTheClassTakesHasItsLinesDroppedAndSaid) {
  // Does not use Lesson, which checks straight after its last step and would not wait for the
  // pause after which drops are told.
  web_test::Page page;
  ASSERT_TRUE(Open(&page));
  PageView view;
  // Taken before the first step, so the measured time covers every second in which the flooding
  // student could have been allowed another line.
  const auto began = std::chrono::steady_clock::now();
  Steps steps = Student(65536, 1) + Student(65537, 2) + Steps{C("createChat:0:Maths"), Ev(20, 196608)};
  for (int i = 0; i < 60; ++i) {
    steps.push_back(Ev(23, 65536, "{\"Name\":\"Flood\",\"Msg\":\"spam " + std::to_string(i) + "\"}",
                       ",\"ChatID\":\"196608\""));
  }
  // Shows that the limit counts per student: this line comes right after the flood and must still
  // be taken.
  steps.push_back(Ev(23, 65537, "{\"Name\":\"Ann\",\"Msg\":\"a question\"}", ",\"ChatID\":\"196608\""));
  Run(steps, &page, &view);
  // The drops are told once the student has stopped for a while.
  int dropped = 0;
  // Waits for at most 100 pauses of 200 ms, about 20 seconds plus the echoes. Since the loop stops
  // once something was counted, no log entry is added twice, although each pass reads the whole
  // log.
  for (int tries = 0; tries < 100 && dropped == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Settle(&page, &view);
    for (const auto& entry : view.log) {
      if (!entry.second.isMember("Dropped")) continue;
      EXPECT_EQ(entry.second["Dropped"]["Name"].asString(), "PC-1");
      dropped += entry.second["Dropped"]["Lines"].asInt();
    }
  }
  // Whole seconds are rounded down, hence the extra 1 taken off the lower bound: after 5 seconds
  // at least 60 - 20 - 5 - 1 = 34 lines must have been dropped.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  // 20 at once, then one a second: the rest dropped and told; the other student's line taken.
  EXPECT_GE(dropped, 60 - 20 - static_cast<int>(seconds.count()) - 1);
  // The first 20 lines are taken at once, so no more than 60 - 20 can be dropped.
  EXPECT_LE(dropped, 40);
  size_t kept = 0, others = 0;
  for (const auto& line : view.lines.at(196608)) {
    kept += line.second["Id"].asInt() == 65536;
    others += line.second["Id"].asInt() == 65537;
  }
  // Every line is either shown or counted as dropped; none may vanish unsaid.
  EXPECT_EQ(kept + static_cast<size_t>(dropped), 60u);
  EXPECT_EQ(others, 1u);
}

TEST_F(ClassLessonsTest, ATeachersLineIsKeptAsFarAsTheStudentsReceiveIt) {
  // One character, three bytes in UTF-8 but two on the wire. The 400 of them come to 800 wire
  // bytes, and as 373 is odd at most 186 whole characters, 372 bytes, can fit.
  const std::string ni = "\xE4\xBD\xA0";  // two bytes on the wire
  std::string chinese;
  for (int i = 0; i < 400; ++i) chinese += ni;
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"a short line", "hello"},
      {"a line that just fits", std::string(373, 'x')},
      {"a line as long as a page may send", std::string((1 << 20) - 64, 'x')},
      {"a Chinese line", chinese},
      {"colons in the line", "a:b:c"},
  };
  Steps steps = {C("createChat:0:Maths"), Ev(20, 196608)};
  for (const auto& c : cases) steps.push_back(C("sendChat:196608:" + c.sent));
  Lesson(steps, [&cases](const PageView& view) {
    const std::map<int64_t, Json::Value>& lines = view.lines.at(196608);
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
    size_t i = 0;
    // The lines are ordered by their key in the map, which the index i relies on to match each
    // line with the case it was sent from.
    for (const auto& line : lines) {
      const std::string text = line.second["Text"].asString();
      const std::string wire = korvath::convertFromUTF8(text);
      EXPECT_LE(wire.size(), 373u) << cases[i].what;
      // Converting to wire form and back must give the same text; a cut through the middle of a
      // two-byte character would not survive it.
      EXPECT_EQ(korvath::convertToUTF8(wire.c_str()), text) << cases[i].what;
      // What is kept must be a beginning of what was sent, with nothing altered or added at the
      // end.
      EXPECT_EQ(cases[i].sent.compare(0, text.size(), text), 0) << cases[i].what;
      EXPECT_EQ(line.second["Name"].asString(), "Tutor");
      ++i;
    }
  });
}

TEST_F(ClassLessonsTest, ASurveyAskedAgainStartsFromNoAnswersAndAStudentThatGoesTakesItsAnswer) {
  // The text before the tab is the question; what follows splits at commas and semicolons with
  // blanks trimmed, giving three answers. The survey gets its id from NC 40, and both students are
  // added before it is sent so that their answers count.
  const Steps asked = Student(65536, 1) + Student(65537, 2) +
                      Steps{C("createSurvey:0.page.3:Is it clear?\tYes, No;Maybe"), Ev(40, 262144),
                            C("addSessionToSurvey:262144:65536"), C("addSessionToSurvey:262144:65537"),
                            C("sendSurvey:262144"), Ev(41, 65536, "\"1\"", ",\"SurveyID\":\"262144\""),
                            Ev(41, 65537, "\"3\"", ",\"SurveyID\":\"262144\"")};
  Lesson(asked, [](const PageView& view) {
    const Json::Value& survey = view.surveys.at(262144);
    EXPECT_EQ(survey["Question"].asString(), "Is it clear?");
    ASSERT_EQ(survey["Answers"].size(), 3u);
    EXPECT_EQ(survey["Answers"][2].asString(), "Maybe");
    EXPECT_EQ(survey["Tag"].asString(), "0.page.3");
    EXPECT_TRUE(survey["Sent"].asBool());
    ASSERT_EQ(survey["Responses"].size(), 2u);
    EXPECT_EQ(survey["Responses"][1]["Answer"].asInt(), 3);
  });
  // Sending the same survey again clears both answers, although its members stay.
  Lesson({C("sendSurvey:262144")}, [](const PageView& view) {
    EXPECT_EQ(view.surveys.at(262144)["Responses"].size(), 0u);
  });
  // The first student answers the new round and is then closed, which takes away both its answer
  // and its membership. The second has not answered since the resend, so no responses remain but
  // one member does.
  Lesson({Ev(41, 65536, "\"2\"", ",\"SurveyID\":\"262144\""), C("closeSession:65536"),
          C("displaySurveyResults:262144:3 of 3")},
         [](const PageView& view) {
           const Json::Value& survey = view.surveys.at(262144);
           EXPECT_EQ(survey["Responses"].size(), 0u);
           EXPECT_EQ(survey["Members"].size(), 1u);
           EXPECT_TRUE(survey["Results"].asBool());
           EXPECT_EQ(view.Tile(KeyOf(1)), nullptr);  // closed: no ended tile
         });
  Lesson({C("closeSurvey:262144")}, [](const PageView& view) { EXPECT_EQ(view.surveys.size(), 0u); });
}

TEST_F(ClassLessonsTest, AHandIsRaisedReplacedLoweredAndDismissed) {
  // The first student raises its hand twice before the second does: the later message replaces the
  // earlier one, and Seq still puts the first student ahead.
  const Steps raised = Student(65536, 1) + Student(65537, 2) +
                       Steps{Ev(80, 65536, "{\"Name\":\"Ann\",\"Message\":\"stuck\"}"),
                             Ev(80, 65536, "{\"Name\":\"Ann\",\"Message\":\"still stuck\"}"),
                             Ev(80, 65537, "{\"Name\":\"Ben\",\"Message\":\"help\"}")};
  Lesson(raised, [](const PageView& view) {
    const Json::Value& ann = (*view.Tile(KeyOf(1)))["Help"];
    EXPECT_EQ(ann["Message"].asString(), "still stuck");
    EXPECT_LT(ann["Seq"].asInt(), (*view.Tile(KeyOf(2)))["Help"]["Seq"].asInt());
  });
  // Two ways down: NC 81 from the student itself, and action command 7 sent by a page to the
  // student's session.
  Lesson({Ev(81, 65536, "\"\""), C("sendActionCommand:65537:7")}, [](const PageView& view) {
    EXPECT_TRUE((*view.Tile(KeyOf(1)))["Help"].isNull());
    EXPECT_TRUE((*view.Tile(KeyOf(2)))["Help"].isNull());
  });
}

TEST_F(ClassLessonsTest, ARegistrationIsAskedCancelledAndAnswered) {
  // The first student is asked and answers, the second is asked and then cancelled; in both cases
  // nothing is left pending, but only the first has an answer.
  const Steps steps = Student(65536, 1) + Student(65537, 2) +
                      Steps{C("studentRegister:65536:{\"FlagUserName\":1}"), C("studentRegister:65537:{}"),
                            C("cancelRegister:65537"),
                            Ev(8, 65536, "{\"userName\":\"ann\",\"firstName\":\"Ann\",\"extra\":{\"a\":1}}")};
  Lesson(steps, [](const PageView& view) {
    const Json::Value& ann = (*view.Tile(KeyOf(1)))["Registration"];
    EXPECT_FALSE(ann["Asked"].asBool());
    EXPECT_EQ(ann["Request"]["FlagUserName"].asString(), "1");
    EXPECT_EQ(ann["Answer"]["firstName"].asString(), "Ann");
    // A nested object in the answer is kept as its JSON text, not as an object.
    EXPECT_EQ(ann["Answer"]["extra"].asString(), "{\"a\":1}");
    const Json::Value& ben = (*view.Tile(KeyOf(2)))["Registration"];
    EXPECT_FALSE(ben["Asked"].asBool());
    EXPECT_TRUE(ben["Answer"].isNull());
  });
}

TEST_F(ClassLessonsTest, NamesAreReadAsTheEngineReadsThem) {
  // Keys match whatever their case, so "username" fills UserName, and numbers and booleans become
  // text. With no OperatorName set, the teacher is shown under UserName.
  Lesson({C("start:0:{\"username\":\"smith\",\"ControlName\":7}"), C("update:{\"HostName\":true}")},
         [](const PageView& view) {
           EXPECT_EQ(view.names["Names"]["UserName"].asString(), "smith");
           EXPECT_EQ(view.names["Names"]["ControlName"].asString(), "7");
           EXPECT_EQ(view.names["Names"]["HostName"].asString(), "true");
           EXPECT_EQ(view.names["Teacher"].asString(), "smith");
         });
  // OperatorName now goes before UserName. The test compares the two fields with each other, so it
  // does not depend on how 0.1 is written as text. The command that is not JSON must leave the
  // names as they were.
  Lesson({C("update:{\"OperatorName\":0.1}"), C("update:not json")}, [](const PageView& view) {
    EXPECT_EQ(view.names["Teacher"].asString(), view.names["Names"]["OperatorName"].asString());
    EXPECT_EQ(view.names["Names"]["UserName"].asString(), "smith");
  });
  // A start replaces all names, even with an empty set, and the teacher falls back to "Tutor".
  Lesson({C("start:0:{}")}, [](const PageView& view) {
    EXPECT_EQ(view.names["Names"].size(), 0u);
    EXPECT_EQ(view.names["Teacher"].asString(), "Tutor");
  });
}

TEST_F(ClassLessonsTest, WebListsAndIconsAreKept) {
  // The filter is split at line breaks, with blanks trimmed and empty lines skipped, so this text
  // gives two entries; an empty list gives none rather than one empty entry. NC 70 brings an icon
  // and NC 120 the reason there is none.
  Lesson({C("setWebFilter: games.example \n\nchat.example"), C("setApprovedWebList:"), C("getWebIcon:a.example"),
          C("getWebIcon:" + std::string(2000, 'x')),
          C("getWebIcon:b.example"), E("{\"NC\":\"70\",\"ID\":\"0\",\"Data\":{\"Address\":\"a.example\",\"Icon\":\"AAAA\"}}"),
          E("{\"NC\":\"120\",\"ID\":\"0\",\"Data\":{\"Address\":\"b.example\",\"Reason\":\"2\"}}")},
         [](const PageView& view) {
           ASSERT_EQ(view.webLists["Filter"].size(), 2u);
           EXPECT_EQ(view.webLists["Filter"][0].asString(), "games.example");
           EXPECT_EQ(view.webLists["Approved"].size(), 0u);
           EXPECT_EQ(view.icons.at("a.example")["State"].asString(), "ok");
           EXPECT_EQ(view.icons.at("a.example")["Data"].asString(), "AAAA");
           EXPECT_EQ(view.icons.at("b.example")["Reason"].asInt(), 2);
           EXPECT_EQ(view.icons.size(), 2u) << "no site's name is longer than a host name may be";
         });
}

TEST_F(ClassLessonsTest, WhatIsAskedOfAGatewayIsKeptWithItsAnswer) {
  // Sessions 65539 and 65540 get no NC 1: their kind comes from the command still waiting for an
  // answer. Room B's NC 1 ends room A's session, although no ending event was posted for 65537.
  const Steps steps = {
      C("browseGateway:{\"Gateway\":\"10.9.0.1\"}"), Nc1(65536, "x"),
      E("{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"{\\\"gateway\\\":\\\"10.9.0.1\\\"}\"}"),
      E("{\"NC\":\"60\",\"ID\":\"65536\",\"Data\":[{\"ClientName\":\"PC-7\",\"IPAddress\":\"10.0.0.7\"}]}"),
      C("publishRoom:{\"Gateway\":\"10.9.0.1\",\"Room\":\"A\"}"),
      E("{\"NC\":\"1\",\"ID\":\"65537\",\"Data\":\"{\\\"publishRoom\\\":\\\"A\\\"}\"}"), Ev(4, 65537, "{}"),
      E("{\"NC\":\"1\",\"ID\":\"65538\",\"Data\":\"{\\\"publishRoom\\\":\\\"B\\\"}\"}"),
      C("getSchools:{\"Gateway\":\"10.9.0.1\"}"), Ev(3, 65539, "\"-102\""),
      C("getClasses:{\"Gateway\":\"10.9.0.1\"}"), E("{\"NC\":\"122\",\"ID\":\"65540\",\"Data\":[{\"CLASSID\":3}]}")};
  Lesson(steps, [](const PageView& view) {
    EXPECT_EQ(view.gateway.at(65536)["State"].asString(), "done");
    EXPECT_EQ(view.gateway.at(65536)["Rows"][0]["ClientName"].asString(), "PC-7");
    EXPECT_EQ(view.gateway.at(65537)["State"].asString(), "ended");  // replaced
    EXPECT_EQ(view.gateway.at(65538)["Kind"].asString(), "room");
    EXPECT_EQ(view.gateway.at(65539)["Kind"].asString(), "getSchools");
    EXPECT_EQ(view.gateway.at(65539)["End"]["Reason"].asInt(), -102);
    EXPECT_EQ(view.gateway.at(65540)["Rows"][0]["CLASSID"].asString(), "3");
    // Sessions that talk to a gateway must not show up as students.
    EXPECT_EQ(view.tiles.size(), 0u);
  });
}

TEST_F(ClassLessonsTest, TheLogSaysWhatPagesDidAndWhatWasRefusedWithoutSecrets) {
  // An NC 3 or NC 20 with id 0 means that the connect or chat was refused. Of the four commands
  // only the connect and the createChat are logged as done; the thumbnail and icon requests leave
  // no entry.
  Lesson({C("connectClient:{\"ipAddress\":\"10.0.0.1\",\"Password\":\"hunter2\"}"), Ev(3, 0, "\"-10\""),
          C("createChat:0:x"), Ev(20, 0), C("setThumbnail:65536:160:100:1000"), C("getWebIcon:a.example")},
         [](const PageView& view) {
           std::vector<std::string> did, refused;
           for (const auto& entry : view.log) {
             if (entry.second.isMember("Did")) did.push_back(entry.second["Did"].asString());
             if (entry.second.isMember("Refused")) refused.push_back(entry.second["Refused"].asString());
           }
           ASSERT_EQ(did.size(), 2u);
           EXPECT_EQ(did[0].find("hunter2"), std::string::npos);
           EXPECT_EQ(did[1], "createChat:0:x");
           EXPECT_EQ(refused, (std::vector<std::string>{"connect", "chat"}));
           EXPECT_EQ(view.tiles.size(), 0u);
         });
}

}  // namespace
