// The snapshot of a class at its bounds (1000 students, every text at its bound) reaches a
// page that opens late, whole, as the class is when each thing goes out.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>

#include "host/web/page_view.h"
#include "host/web/web_client.h"
#include "host/web/server_fixture.h"
#include "host/web/web_server.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;
using host::web::SharedText;

// The bounds of what one student's text puts in an event field, in bytes of UTF-8 as the
// page reads it; a control character is written \u00XX, six bytes for one.
constexpr size_t kTextBytes = 4096;
constexpr size_t kNameBytes = 256;
// Student ids run from 65536 to 66535, well below the chat's and the survey's, so no two things
// share an id.
constexpr int kStudents = 1000;
constexpr int kChatLines = 100;
constexpr uint32_t kFirstSession = 65536;
constexpr uint32_t kChat = 196608;
constexpr uint32_t kSurvey = 262144;

std::string Widest(size_t bytes, char mark) {
  std::string text;
  for (size_t i = 0; i < bytes; ++i) text += i == 0 ? std::string(1, mark) : std::string("\\u0001");
  return text;
}

// `also` is the second thing an event concerns, as the chat of a chat line or the survey of an
// answer; 0 stands for none.
pp::MessageKey About(uint32_t id, uint32_t also = 0) {
  pp::MessageKey key;
  key.about = id;
  key.alsoAbout = also;
  return key;
}

class SnapshotBoundTest : public web_test::ServerFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside Listen returns from Listen alone; the macro makes it end SetUp too,
    // before server_ is used further.
    ASSERT_NO_FATAL_FAILURE(Listen(ServerOptions(), kToken));
    // Set before the loop starts, so no other thread is using the server yet. The runner does
    // nothing: no engine answers here, and the test supplies the answers itself through Event.
    server_->SetCommandRunner([](const std::string&) {});
    RunLoop();
  }

  void Event(const std::string& text, const pp::MessageKey& key) {
    server_->Post(std::make_shared<const std::string>(text), key);
  }
  // Waits until the command has run on the server's thread, which also keeps the captured
  // reference to `text` valid.
  void Command(const std::string& text) {
    OnServer([&] { server_->RunCommand(text); });
  }
  bool Open(web_test::Page* page) {
    // The port is known only after Listen, which asked for any free one, so the origin is put
    // together here.
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    return page->Open(server_->port(), kToken, "http://" + host);
  }

  const std::string kToken = "00112233445566778899aabbccddeeff";
};

TEST_F(SnapshotBoundTest, AClassAtItsBoundsReachesAPageThatOpensLateWholeAndThenLive) {
  const std::string name = Widest(kNameBytes, 'n');
  const std::string text = Widest(kTextBytes, 't');
  Command("createChat:0:class");
  Event("{\"NC\":\"20\",\"ID\":\"" + std::to_string(kChat) + "\"}", About(kChat));
  Command("createSurvey:0:Ready?\tYes;No");
  Event("{\"NC\":\"40\",\"ID\":\"" + std::to_string(kSurvey) + "\"}", About(kSurvey));
  for (uint32_t id = kFirstSession; id < kFirstSession + kStudents; ++id) {
    // An event's opening with '%' at index 7 in place of its code. nc("71") copies it and yields
    // {"NC":"71","ID":"65536" for the first student; the object is left open, and each use below
    // adds its data and the closing brace.
    const std::string head = "{\"NC\":\"%\",\"ID\":\"" + std::to_string(id) + "\"";
    auto nc = [&head](const char* code) { return std::string(head).replace(7, 1, code); };
    const std::string ip = "10.0." + std::to_string((id - kFirstSession) / 250) + "." +
                           std::to_string((id - kFirstSession) % 250 + 1);
    Event(nc("1") + ",\"Data\":\"{\\\"ipAddress\\\":\\\"" + ip + "\\\"}\"}", About(id));
    Event(nc("4") + ",\"Data\":{\"Connected\":\"1\",\"Name\":\"" + name + "\",\"IPAddress\":\"" + ip + ":5405\","
                    "\"UserName\":\"" + name + "\",\"ProductCode\":\"\"}}",
          About(id));
    Event(nc("12") + ",\"Data\":{\"Platform\":\"1006\"}}", About(id));
    Event(nc("8") + ",\"Data\":{\"userName\":\"" + name + "\",\"firstName\":\"" + name + "\",\"lastName\":\"" + name +
              "\",\"className\":\"" + name + "\",\"studentID\":\"" + name + "\"}}",
          About(id));
    Event(nc("71") + ",\"Data\":{\"CMD\":\"1\",\"HWND\":\"2\",\"URL\":\"" + text + "\",\"Title\":\"" + text + "\"}}",
          About(id));
    Event(nc("80") + ",\"Data\":{\"Name\":\"" + name + "\",\"Message\":\"" + text + "\"}}", About(id));
    Command("lockClient:" + std::to_string(id));
    Command("inviteToChat:" + std::to_string(kChat) + ":" + std::to_string(id));
    Command("addSessionToSurvey:" + std::to_string(kSurvey) + ":" + std::to_string(id));
  }
  // Sent once all students are in the survey; their answers follow, each keyed to both the student
  // and the survey.
  Command("sendSurvey:" + std::to_string(kSurvey));
  for (uint32_t id = kFirstSession; id < kFirstSession + kStudents; ++id) {
    Event("{\"NC\":\"41\",\"ID\":\"" + std::to_string(id) + "\",\"SurveyID\":\"" + std::to_string(kSurvey) +
              "\",\"Data\":\"1\"}",
          About(id, kSurvey));
  }
  // One line from each of the first 100 students, each with a name and a text at their bounds.
  for (int line = 0; line < kChatLines; ++line) {
    const uint32_t from = kFirstSession + static_cast<uint32_t>(line);
    Event("{\"NC\":\"23\",\"ID\":\"" + std::to_string(from) + "\",\"ChatID\":\"" + std::to_string(kChat) +
              "\",\"Data\":{\"Name\":\"" + name + "\",\"Msg\":\"" + text + "\"}}",
          About(from, kChat));
  }

  web_test::Page page;
  ASSERT_TRUE(Open(&page));
  page.SetReadLimit(60000);
  std::map<std::string, int> kinds;
  size_t bytes = 0;
  web_test::PageView view;
  std::string message;
  // Read apart from the loop below, so this opening message is in neither the byte count nor the
  // kinds.
  ASSERT_TRUE(page.Read(&message));
  EXPECT_EQ(message, "{\"Host\":\"snapshot\"}");
  view.Apply(message);
  // What changes while the snapshot is on its way goes in it, as it is then, or after it.
  Event("{\"NC\":\"81\",\"ID\":\"" + std::to_string(kFirstSession) + "\"}", About(kFirstSession));
  // Ends when the view is complete or a read fails; in the second case the assertion after it
  // prints why the page was closed.
  while (!view.ready && page.Read(&message)) {
    bytes += message.size();
    view.Apply(message);
    Json::Value value;
    // Counted from the raw messages and not from the view, which is asked for its final state: a
    // tile sent twice would make 1001 here.
    if (Json::Reader().parse(message, value)) ++kinds[value["Host"].asString()];
  }
  ASSERT_TRUE(view.ready) << "closed " << page.close_code() << " " << page.close_reason();
  ASSERT_TRUE(page.Send("echo:after"));
  // The echo shows that the page still gets its commands answered after the snapshot. Messages
  // read on the way to it go into the view but not into `kinds`, which stays a count of the
  // snapshot.
  ASSERT_TRUE(web_test::ReadInto(page, &view, [&] { return view.echo == "after"; }));
  EXPECT_EQ(view.strange, 0u);
  EXPECT_EQ(kinds["tile"], kStudents);
  EXPECT_EQ(view.Count("connected"), static_cast<size_t>(kStudents));
  EXPECT_EQ(kinds["chat"], 1);
  EXPECT_EQ(kinds["chatLine"], kChatLines);
  EXPECT_EQ(kinds["survey"], 1);
  // The log is capped: the loop above posted six events for each student, 6000 in all, and 500
  // entries go out.
  EXPECT_EQ(kinds["log"], 500);
  const Json::Value& survey = view.surveys.at(kSurvey);
  EXPECT_EQ(survey["Members"].size(), static_cast<unsigned>(kStudents));
  EXPECT_EQ(survey["Responses"].size(), static_cast<unsigned>(kStudents));
  EXPECT_EQ(view.chats.at(kChat)["Members"].size(), static_cast<unsigned>(kStudents));
  for (const auto& tile : view.tiles) {
    const bool first = tile.second["Id"].asUInt() == kFirstSession;
    // Every student asked for help with event 80, and event 81 withdrew the first one's while the
    // snapshot was under way. So Help must be null for that student and set for the other 999.
    EXPECT_EQ(tile.second["Help"].isNull(), first) << tile.first;
    EXPECT_TRUE(tile.second["Locked"].asBool());
    EXPECT_EQ(tile.second["Chat"]["Id"].asUInt(), kChat);
  }
  size_t pages = 0;
  // Read on the server's thread, which owns this state while the loop runs.
  OnServer([&] { pages = server_->Pages(); });
  EXPECT_EQ(pages, 1u);
  std::printf("snapshot of %d students at their bounds: %zu bytes\n", kStudents, bytes);
}

}  // namespace
