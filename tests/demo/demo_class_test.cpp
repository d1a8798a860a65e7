// A demo class on 127.0.0.1 with the real engine as its console: what the page sees of the
// students, and what the students receive from the page's commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "demo/roster.h"
#include "demo_class_fixture.h"
#include "support/wait_until.h"

namespace demo_test {
namespace {

bool In(const std::vector<const char*>& list, const std::string& text) {
  return std::find_if(list.begin(), list.end(), [&](const char* entry) { return text == entry; }) != list.end();
}

TEST_F(DemoClassTest, EveryStudentConnectsWithItsNamesAndReportsItsPlatform) {
  const std::vector<int> sessions = StartClass(3);
  ASSERT_EQ(sessions.size(), 3u);
  std::set<std::string> machines;
  for (int i = 0; i < 3; ++i) {
    Event connected, platform;
    ASSERT_TRUE(WaitFor(4, sessions[i], &connected));
    EXPECT_EQ(connected.value["Data"]["Connected"].asString(), "1");
    EXPECT_EQ(connected.value["Data"]["Name"].asString(), classroom_->MachineName(i));
    EXPECT_EQ(connected.value["Data"]["UserName"].asString(), classroom_->UserName(i));
    EXPECT_FALSE(classroom_->UserName(i).empty());
    machines.insert(classroom_->MachineName(i));
    ASSERT_TRUE(WaitFor(12, sessions[i], &platform));
    EXPECT_NE(platform.value["Data"]["Platform"].asString(), "0");
    EXPECT_TRUE(recorder_.WaitFor(i, "connect"));
  }
  EXPECT_EQ(machines, (std::set<std::string>{"PC-01", "PC-02", "PC-03"}));
}

// Thumbnails of exactly the asked size (an odd width carries a padding pixel on the wire),
// or smaller when the size asked would be unreasonable; the picture moves.
TEST_F(DemoClassTest, ThumbnailsComeAtTheAskedSizeAndChangeOverTime) {
  const std::vector<int> sessions = StartClass(1);
  ASSERT_EQ(sessions.size(), 1u);
  struct Case {
    int width, height, interval;
    std::string words;  // what the student understood
    bool exact;
  };
  const Case cases[] = {
      {160, 120, 1, "160x120 every 1 s", true},
      {33, 17, 250, "33x17 every 250 ms", true},
      {1, 1, 200, "1x1 every 200 ms", true},
      {4000, 3000, 300, "4000x3000 every 300 ms", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const size_t from = browser_.posts().size();
    Send("setThumbnail:" + std::to_string(sessions[0]) + ":" + std::to_string(c.width) + ":" +
         std::to_string(c.height) + ":" + std::to_string(c.interval));
    EXPECT_TRUE(recorder_.WaitForText(0, "thumbnail", c.words));
    std::set<std::string> pictures;
    size_t at = from;
    while (pictures.size() < 2) {
      Event thumbnail;
      ASSERT_TRUE(WaitFor(6, sessions[0], &thumbnail, nullptr, at)) << "only " << pictures.size() << " pictures";
      const std::vector<std::string> posts = browser_.posts();
      at = std::find(posts.begin() + static_cast<std::ptrdiff_t>(at), posts.end(), thumbnail.text) - posts.begin() + 1;
      const int width = std::stoi(thumbnail.value["width"].asString());
      const int height = std::stoi(thumbnail.value["height"].asString());
      if (c.exact) {
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
      } else {
        EXPECT_LE(width, c.width);
        EXPECT_LE(height, c.height);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
      }
      const std::string pixels = DecodeBase64(thumbnail.value["Data"].asString());
      EXPECT_EQ(pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
      // A 1x1 picture is the background alone: that it arrives is all it can show.
      pictures.insert(c.width == 1 ? std::to_string(pictures.size()) : pixels);
    }
  }
  Send("setThumbnailOff:" + std::to_string(sessions[0]));
  EXPECT_TRUE(recorder_.WaitForText(0, "thumbnail", "off"));
}

// Locking turns the picture into another one (its main colour changes) until unlocked.
TEST_F(DemoClassTest, LockChangesThePictureUntilUnlock) {
  const std::vector<int> sessions = StartClass(2);
  ASSERT_EQ(sessions.size(), 2u);
  const std::string id = std::to_string(sessions[1]);
  auto dominantAfter = [&](size_t from) {
    Event thumbnail;
    EXPECT_TRUE(WaitFor(6, sessions[1], &thumbnail, nullptr, from));
    return DominantPixel(DecodeBase64(thumbnail.value["Data"].asString()));
  };
  Send("setThumbnail:" + id + ":160:120:200");
  const auto open = dominantAfter(0);

  Send("lockClient:" + id);
  ASSERT_TRUE(recorder_.WaitFor(1, "lock"));
  const auto locked = dominantAfter(browser_.posts().size());
  EXPECT_NE(locked.first, open.first);
  EXPECT_GT(locked.second, 50);

  Send("unlockClient:" + id);
  ASSERT_TRUE(recorder_.WaitFor(1, "unlock"));
  EXPECT_EQ(dominantAfter(browser_.posts().size()).first, open.first);
  EXPECT_EQ(recorder_.Count(0, "lock"), 0u);  // the other student is not locked

  // A machine that every console has left does not stay locked.
  Send("lockClient:" + id);
  ASSERT_TRUE(test_support::WaitUntil([&] { return recorder_.Count(1, "lock") == 2; }));
  Send("closeSession:" + id);
  ASSERT_TRUE(recorder_.WaitFor(1, "disconnect"));
  size_t from = browser_.posts().size();
  Send("connectClient:127.0.0.1:" + std::to_string(classroom_->Ports()[1]));
  Event again;
  ASSERT_TRUE(browser_.WaitForNc(4, &again, from));
  from = browser_.posts().size();
  Send("setThumbnail:" + std::to_string(again.id) + ":160:120:200");
  Event thumbnail;
  ASSERT_TRUE(WaitFor(6, again.id, &thumbnail, nullptr, from));
  EXPECT_EQ(DominantPixel(DecodeBase64(thumbnail.value["Data"].asString())).first, open.first);
}

// Messages reach the student as the page wrote them, Chinese included (it travels in the
// console's code page).
TEST_F(DemoClassTest, MessagesReachTheStudentAsWritten) {
  const std::vector<int> sessions = StartClass(1);
  ASSERT_EQ(sessions.size(), 1u);
  const std::string id = std::to_string(sessions[0]);
  const struct {
    std::string command, text;
  } cases[] = {
      {"sendMessage:" + id + ":Hi: there", "Hi: there"},
      {"sendMessageEx:" + id + ":5:Please look at the board.", "Please look at the board."},
      {"sendMessage:" + id + ":\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) {
    Send(c.command);
    EXPECT_TRUE(recorder_.WaitForText(0, "message", c.text)) << c.command;
  }
}

// A web address is opened and reported back by the student's browser; a student also
// browses by itself now and then.
TEST_F(DemoClassTest, TheBrowserReportsTheSentAddressAndPagesOfItsOwn) {
  demo::Options options = QuickOptions();
  const std::vector<int> sessions = StartClass(2, options);
  ASSERT_EQ(sessions.size(), 2u);
  const std::string url = "https://www.example.org/lesson?unit=3&part=2";
  Send("sendURL:" + std::to_string(sessions[0]) + ":" + url);
  Event report;
  ASSERT_TRUE(WaitFor(71, sessions[0], &report, [&](const Event& e) { return e.value["Data"]["URL"].asString() == url; }));
  EXPECT_FALSE(report.value["Data"]["Title"].asString().empty());
  EXPECT_TRUE(recorder_.WaitForText(0, "url", url));
  classroom_.reset();

  options.browseMinMs = 100, options.browseMaxMs = 300;
  const std::vector<int> browsing = StartClass(1, options);
  ASSERT_EQ(browsing.size(), 1u);
  ASSERT_TRUE(WaitFor(71, browsing[0], &report));
  bool known = false;
  for (const demo::Page& page : demo::Pages()) {
    known = known || (report.value["Data"]["URL"].asString() == page.url && report.value["Data"]["Title"].asString() == page.title);
  }
  EXPECT_TRUE(known) << report.text;
}

// Invited, the student joins and chats; a teacher's line reaches it and gets an answer;
// ejected, it gets the chat's close.
TEST_F(DemoClassTest, AnInvitedStudentJoinsChatsAndLeavesWhenEjected) {
  const std::vector<int> sessions = StartClass(2);
  ASSERT_EQ(sessions.size(), 2u);
  const size_t from = browser_.posts().size();
  Send("createChat:0:lesson");
  Event chat;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat, from));
  const std::string chatId = std::to_string(chat.id);
  Send("inviteToChat:" + chatId + ":" + std::to_string(sessions[1]));
  ASSERT_TRUE(WaitFor(21, sessions[1], nullptr, [&](const Event& e) { return e.value["Data"].asString() == chatId; }));
  Event line;
  ASSERT_TRUE(WaitFor(23, sessions[1], &line));
  EXPECT_EQ(line.value["ChatID"].asString(), chatId);
  EXPECT_EQ(line.value["Data"]["Name"].asString(), classroom_->UserName(1));
  const std::string said = line.value["Data"]["Msg"].asString();
  EXPECT_TRUE(In(demo::ChatLines(), said) || In(demo::ChatAnswers(), said)) << said;

  Send("sendChat:" + chatId + ":Open page 12, please.");
  EXPECT_TRUE(recorder_.WaitForText(1, "chat", "Open page 12, please."));
  EXPECT_TRUE(WaitFor(23, sessions[1], nullptr, [](const Event& e) { return In(demo::ChatAnswers(), e.value["Data"]["Msg"].asString()); }));

  Send("ejectFromChat:" + chatId + ":" + std::to_string(sessions[1]));
  EXPECT_TRUE(recorder_.WaitFor(1, "chat-close"));
  EXPECT_EQ(recorder_.Count(0, "chat-invite"), 0u);

  // Invited again, it joins again.
  const size_t before = browser_.posts().size();
  Send("inviteToChat:" + chatId + ":" + std::to_string(sessions[1]));
  EXPECT_TRUE(WaitFor(21, sessions[1], nullptr, nullptr, before));
}

// A survey is answered with one of the answers it offers, counted from 1.
TEST_F(DemoClassTest, SurveysAreAnsweredWithAnOfferedAnswer) {
  const std::vector<int> sessions = StartClass(3);
  ASSERT_EQ(sessions.size(), 3u);
  const struct {
    std::string text;
    int answers;
  } cases[] = {{"Is it clear?\tYes;No;Not yet", 3}, {"Ready?", 2}};
  size_t closes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ++closes;
    const size_t from = browser_.posts().size();
    Send("createSurvey:0:" + c.text);
    Event survey;
    ASSERT_TRUE(browser_.WaitForNc(40, &survey, from));
    for (int session : sessions) Send("addSessionToSurvey:" + std::to_string(survey.id) + ":" + std::to_string(session));
    Send("sendSurvey:" + std::to_string(survey.id));
    for (int i = 0; i < 3; ++i) {
      Event answer;
      ASSERT_TRUE(WaitFor(41, sessions[i], &answer, [&](const Event& e) { return e.value["SurveyID"].asString() == std::to_string(survey.id); }, from));
      const int chosen = std::stoi(answer.value["Data"].asString());
      EXPECT_GE(chosen, 1);
      EXPECT_LE(chosen, c.answers);
      EXPECT_TRUE(recorder_.WaitForText(i, "survey", c.text));
    }
    Send("closeSurvey:" + std::to_string(survey.id));
    // The close reaches every member before the next survey, which it would otherwise cancel.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(test_support::WaitUntil([&] { return recorder_.Count(i, "survey-close") == closes; }));
    }
  }
}

// Registration is answered with the fields asked for.
TEST_F(DemoClassTest, RegistrationIsAnsweredWithTheFieldsAskedFor) {
  const std::vector<int> sessions = StartClass(1);
  ASSERT_EQ(sessions.size(), 1u);
  const demo::Pupil pupil = demo::PupilAt(0);
  const struct {
    std::string flags, userName, firstName, lastName, className, studentId;
  } cases[] = {
      {"\"FlagFirstName\":1,\"FlagLastName\":1", pupil.user, pupil.forename, pupil.surname, "", ""},
      {"\"FlagUserName\":1,\"FlagClassName\":1,\"FlagStudentID\":1", pupil.user, "", "", pupil.className, pupil.studentId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const size_t from = browser_.posts().size();
    Send("studentRegister:" + std::to_string(sessions[0]) + ":{" + c.flags + ",\"LessonTitle\":\"Maths\"}");
    Event registered;
    ASSERT_TRUE(WaitFor(8, sessions[0], &registered, nullptr, from));
    const Json::Value& data = registered.value["Data"];
    EXPECT_EQ(data["userName"].asString(), c.userName);
    EXPECT_EQ(data["firstName"].asString(), c.firstName);
    EXPECT_EQ(data["lastName"].asString(), c.lastName);
    EXPECT_EQ(data["className"].asString(), c.className);
    EXPECT_EQ(data["studentID"].asString(), c.studentId);
    EXPECT_TRUE(recorder_.WaitFor(0, "register", nullptr, [](const std::string& t) { return t.find("Maths") != std::string::npos; }));
  }
}

// A hand goes up with a short message and comes down again.
TEST_F(DemoClassTest, AHandIsRaisedAndWithdrawn) {
  demo::Options options = QuickOptions();
  options.handRaisersPercent = 100;
  options.handRaiseMinMs = 100, options.handRaiseMaxMs = 300;
  options.handHoldMinMs = 200, options.handHoldMaxMs = 400;
  const std::vector<int> sessions = StartClass(1, options);
  ASSERT_EQ(sessions.size(), 1u);
  Event help;
  ASSERT_TRUE(WaitFor(80, sessions[0], &help));
  EXPECT_EQ(help.value["Data"]["Name"].asString(), classroom_->UserName(0));
  EXPECT_TRUE(In(demo::HelpMessages(), help.value["Data"]["Message"].asString()));
  EXPECT_TRUE(WaitFor(81, sessions[0]));
}

// Stopping the class ends every session for the engine, as machines that go away.
TEST_F(DemoClassTest, StoppingTheClassEndsEverySession) {
  const std::vector<int> sessions = StartClass(3);
  ASSERT_EQ(sessions.size(), 3u);
  classroom_->Stop();
  classroom_->Stop();  // twice is once
  for (int session : sessions) {
    Event end;
    ASSERT_TRUE(WaitFor(100, session, &end));
    EXPECT_EQ(end.value["Data"]["SocketError"].asString(), "-100");
  }
}

// ---- Consoles that misbehave.

// A receive buffer above 0 is set before the connect, so that it bounds the window.
int ConnectRaw(uint16_t port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendRaw(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t put = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (put <= 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

// Reads until the student closes (or resets) the connection; false when it stays open.
bool ClosedByStudent(int fd) {
  timeval limit{kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char buffer[65536];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) return true;
    if (got < 0) return false;
  }
}

std::string Frame(const std::string& packet) {
  std::string frame(2, '\0');
  frame[0] = static_cast<char>(packet.size() & 0xFF);
  frame[1] = static_cast<char>(packet.size() >> 8);
  return frame + packet;
}

const std::string kAnnouncement = std::string("\x14\x00\x5A\x00", 4) + "Chrome" + std::string(12, '\0');

// Whatever another console does to a student, it is dropped and the engine's session with
// the same student, and the other students, go on.
TEST_F(DemoClassTest, AConsoleThatSendsGarbageOrNothingIsDroppedAlone) {
  demo::Options options = QuickOptions();
  options.handshakeLimitMs = 300;
  const std::vector<int> sessions = StartClass(2, options);
  ASSERT_EQ(sessions.size(), 2u);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a console", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"a frame no console sends", kAnnouncement + std::string("\xFF\xFF", 2) + std::string(4096, 'x')},
      {"no login", kAnnouncement},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectRaw(classroom_->Ports()[0]);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendRaw(fd, c.bytes));
    EXPECT_TRUE(ClosedByStudent(fd));
    close(fd);
    const size_t before = recorder_.Count(0, "lock");
    Send("lockClient:" + std::to_string(sessions[0]));
    EXPECT_TRUE(test_support::WaitUntil([&] { return recorder_.Count(0, "lock") > before; }));
  }
  Send("sendMessage:" + std::to_string(sessions[1]) + ":still here");
  EXPECT_TRUE(recorder_.WaitForText(1, "message", "still here"));
}

// A console that logs in, asks for a flood of answers and never reads them is dropped once
// too much waits for it; the students' thread serves everyone else meanwhile.
TEST_F(DemoClassTest, AConsoleThatStopsReadingIsDroppedWithoutHoldingUpOthers) {
  demo::Options options = QuickOptions();
  options.outputLimit = 256 * 1024;
  const std::vector<int> sessions = StartClass(2, options);
  ASSERT_EQ(sessions.size(), 2u);
  const int fd = ConnectRaw(classroom_->Ports()[0], 4096);
  ASSERT_GE(fd, 0);
  std::string flood = kAnnouncement + Frame(std::string("\x51\x00\x81\x00", 4) + std::string(33, '\0'));
  const std::string request = Frame(std::string("\x4E\x00", 2) + std::string(19, '\0'));
  // About 23 MB of answers: more than the system's buffers on both sides take.
  for (int i = 0; i < 1000000; ++i) flood += request;
  SendRaw(fd, flood);  // fails when the student has dropped the console meanwhile
  Send("lockClient:" + std::to_string(sessions[0]));
  Send("sendMessage:" + std::to_string(sessions[1]) + ":next");
  EXPECT_TRUE(recorder_.WaitFor(0, "lock"));
  EXPECT_TRUE(recorder_.WaitForText(1, "message", "next"));
  EXPECT_TRUE(ClosedByStudent(fd));
  close(fd);
}

}  // namespace
}  // namespace demo_test
