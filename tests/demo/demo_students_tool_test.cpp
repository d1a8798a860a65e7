// The demo_students program: its ready line, one JSON line for what a student receives
// from the real engine, and its end at the end of input or on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/controller/controller_fixture.h"
#include "support/wait_until.h"

extern char** environ;

namespace demo_test {
namespace {

using controller_test::Event;
using controller_test::kWaitMs;

// The program with its standard input and output on pipes (under the build's emulator,
// when there is one).
class DemoStudents {
 public:
  explicit DemoStudents(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> words;
    const std::string emulator = KORVATH_TEST_EMULATOR;
    if (!emulator.empty()) words.push_back(emulator);
    words.push_back(KORVATH_DEMO_STUDENTS);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    spawned_ = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~DemoStudents() {
    CloseInput();
    if (spawned_ && !reaped_) {
      int status = 0;
      test_support::WaitForChild(pid_, &status, kWaitMs);
    }
    if (output_ >= 0) close(output_);
  }

  bool spawned() const { return spawned_; }
  pid_t pid() const { return pid_; }

  // The next line of standard output, without its line end; false at its end or when none
  // came in time.
  bool ReadLine(std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(output_, buffer, sizeof(buffer));
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // The exit status, once the program has ended; -1 when it did not end in time.
  int Wait() {
    int status = 0;
    if (!test_support::WaitForChild(pid_, &status, kWaitMs)) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool spawned_ = false;
  bool reaped_ = false;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

bool ParseStrict(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

class DemoStudentsToolTest : public controller_test::ControllerTest {
 protected:
  // The ports of the ready line.
  std::vector<std::string> ReadyPorts(DemoStudents& program) {
    std::string line;
    EXPECT_TRUE(program.ReadLine(&line));
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> ports;
    words >> word;
    EXPECT_EQ(word, "ready") << line;
    while (words >> word) ports.push_back(word);
    return ports;
  }

  // Reads lines until one whose "what" is `what`; its JSON.
  bool ReadReport(DemoStudents& program, const std::string& what, Json::Value* report) {
    std::string line;
    while (program.ReadLine(&line)) {
      EXPECT_TRUE(ParseStrict(line, report)) << line;
      if ((*report)["what"].asString() == what) return true;
    }
    return false;
  }
};

TEST_F(DemoStudentsToolTest, WritesWhatTheStudentsReceiveAsJsonLines) {
  DemoStudents program({"2", "--seed", "9"});
  ASSERT_TRUE(program.spawned());
  const std::vector<std::string> ports = ReadyPorts(program);
  ASSERT_EQ(ports.size(), 2u);
  Start();
  Send("connectClient:127.0.0.1:" + ports[1]);
  Event connected;
  ASSERT_TRUE(browser_.WaitForNc(4, &connected));
  EXPECT_EQ(connected.value["Data"]["Name"].asString(), "PC-02");
  const std::string id = std::to_string(connected.id);

  Json::Value report;
  Send("lockClient:" + id);
  ASSERT_TRUE(ReadReport(program, "lock", &report));
  EXPECT_EQ(report["student"].asString(), "PC-02");
  EXPECT_EQ(report["port"].asString(), ports[1]);
  EXPECT_EQ(report["text"].asString(), "");

  const std::string text = "say \"hi\"\\ \ttoo\nand \xE4\xBD\xA0\xE5\xA5\xBD";
  Send("sendMessage:" + id + ":" + text);
  ASSERT_TRUE(ReadReport(program, "message", &report));
  EXPECT_EQ(report["text"].asString(), text);

  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(browser_.WaitForNc(100));  // the console saw the student go
}

TEST_F(DemoStudentsToolTest, EndsAtTheEndOfInputAndRefusesBadArguments) {
  {
    DemoStudents program({"1"});
    ASSERT_TRUE(program.spawned());
    EXPECT_EQ(ReadyPorts(program).size(), 1u);
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
  }
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"0"}, {"1001"}, {"two"}, {"2", "--seed"}, {"2", "--fast", "1"},
      {"2", "--hostile", "3", "--flood-chat", "10"}, {"2", "--hostile", "1"}, {"1", "--hostile", "0", "--hostile-texts"},
      {"1", "--flood-pictures", "960"}, {"1", "--flood-pictures", "0x600"}, {"1", "--flood-pictures", "960x5000"},
      {"1", "--flood-help", "10:4096"}, {"1", "--flood-help", "10:70000:1"}, {"1", "--flood-help", "10:4096:1:1"},
      {"1", "--flood-chat", "0"}, {"1", "--flood-chat"}};
  for (const std::vector<std::string>& arguments : wrong) {
    DemoStudents program(arguments);
    ASSERT_TRUE(program.spawned());
    std::string line;
    EXPECT_FALSE(program.ReadLine(&line)) << line;
    EXPECT_EQ(program.Wait(), 2);
  }
}

// ---- Hostile students.

constexpr char kOverride[] = "\xE2\x80\xAE";  // U+202E, ahead of every hostile text
constexpr char kReplaced[] = "\xEF\xBF\xBD";  // U+FFFD: the byte that is no CP936, as the page reads it

// Every mark a hostile text carries when it has room: U+200B, U+2066 to U+2069, U+200E,
// U+200F and control characters (of which the engine may drop some: not checked).
bool HasEveryMark(const std::string& text) {
  for (const char* mark : {"\xE2\x80\x8B", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",
                           "\xE2\x80\x8E", "\xE2\x80\x8F", "\x01", "\x1B"}) {
    if (text.find(mark) == std::string::npos) return false;
  }
  return text.compare(0, 3, kOverride) == 0 && text.find(kReplaced) != std::string::npos;
}

class HostileStudentsToolTest : public DemoStudentsToolTest {
 protected:
  // Connects the engine to each student of the program; their sessions by machine name
  // (as NC 4 gives it), in the order of the ports.
  std::vector<Event> ConnectAll(DemoStudents& program) {
    std::vector<Event> connected;
    const std::vector<std::string> ports = ReadyPorts(program);
    Start();
    for (const std::string& port : ports) {
      const size_t from = browser_.posts().size();
      Send("connectClient:127.0.0.1:" + port);
      Event event;
      EXPECT_TRUE(browser_.WaitForNc(4, &event, from));
      connected.push_back(event);
    }
    return connected;
  }

  // Waits until `n` posts from `from` on match, without reading the others as JSON: a
  // flood is thousands of them.
  bool WaitForPosts(size_t n, size_t from, const std::function<bool(const std::string&)>& match, size_t* got = nullptr) {
    size_t count = 0;
    const bool done = test_support::WaitUntil([&] {
      const std::vector<std::string> posts = browser_.posts();
      count = 0;
      for (size_t i = from; i < posts.size(); ++i) count += match(posts[i]) ? 1 : 0;
      return count >= n;
    });
    if (got != nullptr) *got = count;
    return done;
  }

  static std::function<bool(const std::string&)> Head(int nc, int id) {
    const std::string head = "{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + std::to_string(id) + "\"";
    return [head](const std::string& post) { return post.compare(0, head.size(), head) == 0; };
  }

  // The events of code `nc` about `id` from `from`, read as JSON.
  std::vector<Event> Events(int nc, int id, size_t from) {
    std::vector<Event> found;
    const std::vector<std::string> posts = browser_.posts();
    const auto match = Head(nc, id);
    for (size_t i = from; i < posts.size(); ++i) {
      if (match(posts[i])) found.push_back(controller_test::ParseEvent(posts[i]));
    }
    return found;
  }
};

TEST_F(HostileStudentsToolTest, PicturesAsFastAsTheConsoleReadsAtTheirOwnSizeWhateverItAsked) {
  DemoStudents program({"2", "--hostile", "1", "--flood-pictures", "8x5"});
  ASSERT_TRUE(program.spawned());
  const std::vector<Event> students = ConnectAll(program);
  ASSERT_EQ(students.size(), 2u);
  EXPECT_EQ(students[0].value["Data"]["Name"].asString(), "PC-01") << "no hostile texts without their option";
  const size_t from = browser_.posts().size();
  for (const Event& student : students) Send("setThumbnail:" + std::to_string(student.id) + ":160:100:1");
  // Asked for one picture a second, the hostile student sends 50 before the other sends 3.
  ASSERT_TRUE(WaitForPosts(50, from, Head(6, students[0].id)));
  size_t behaving = 0;
  WaitForPosts(0, from, Head(6, students[1].id), &behaving);
  EXPECT_LE(behaving, 3u);
  for (const Event& picture : Events(6, students[0].id, from)) {
    ASSERT_EQ(picture.value["width"].asString() + "x" + picture.value["height"].asString(), "8x5") << picture.text;
  }
}

TEST_F(HostileStudentsToolTest, BurstsOfLongHelpRequestsWithHostileTexts) {
  DemoStudents program({"1", "--flood-help", "40:4096:1", "--hostile-texts"});
  ASSERT_TRUE(program.spawned());
  const std::vector<Event> students = ConnectAll(program);
  ASSERT_EQ(students.size(), 1u);
  // Two bursts: the second a second after the first.
  ASSERT_TRUE(WaitForPosts(80, 0, Head(80, students[0].id)));
  for (const Event& help : Events(80, students[0].id, 0)) {
    const std::string message = help.value["Data"]["Message"].asString();
    EXPECT_GE(message.size(), 4000u);
    EXPECT_TRUE(HasEveryMark(message)) << help.text.substr(0, 200);
  }
}

TEST_F(HostileStudentsToolTest, FloodsOfChatLinesInAChat) {
  DemoStudents program({"1", "--flood-chat", "300", "--hostile-texts"});
  ASSERT_TRUE(program.spawned());
  const std::vector<Event> students = ConnectAll(program);
  ASSERT_EQ(students.size(), 1u);
  Send("createChat:0:lesson");
  Event chat;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat));
  Send("inviteToChat:" + std::to_string(chat.id) + ":" + std::to_string(students[0].id));
  ASSERT_TRUE(WaitForPosts(60, 0, Head(23, students[0].id)));
  for (const Event& line : Events(23, students[0].id, 0)) {
    EXPECT_TRUE(HasEveryMark(line.value["Data"]["Msg"].asString())) << line.text;
    EXPECT_EQ(line.value["Data"]["Name"].asString().compare(0, 3, kOverride), 0) << line.text;
  }
}

TEST_F(HostileStudentsToolTest, ReversingAndInvisibleCharactersInEveryTextItSends) {
  DemoStudents program({"2", "--hostile-texts"});
  ASSERT_TRUE(program.spawned());
  const std::vector<Event> students = ConnectAll(program);
  ASSERT_EQ(students.size(), 2u);
  const Json::Value& connected = students[0].value["Data"];
  // Names fit their fields on the wire (15 bytes): the override, the name, U+200B, an escape.
  EXPECT_EQ(connected["Name"].asString(), std::string(kOverride) + "PC-01\xE2\x80\x8B\x1B" + kReplaced);
  EXPECT_EQ(connected["UserName"].asString(), std::string(kOverride) + "ben\xE2\x80\x8B\x1B" + kReplaced);
  EXPECT_EQ(students[1].value["Data"]["Name"].asString(), "PC-02") << "only the first student is hostile";

  const std::string id = std::to_string(students[0].id);
  Event agent;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 235 && e.id == students[0].id; }, &agent));
  // The engine hands the agent's JSON on as JSON.
  const Json::Value& data = agent.value["Data"];
  Json::Value message;
  ASSERT_TRUE(data.isObject() || (data.isString() && ParseStrict(data.asString(), &message))) << agent.text;
  if (data.isObject()) message = data;
  ASSERT_TRUE(message["Message"].isString()) << agent.text;
  EXPECT_TRUE(HasEveryMark(message["Message"].asString())) << agent.text;

  Send("sendURL:" + id + ":https://www.example.org/lesson");
  Event page;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 71 && e.id == students[0].id; }, &page));
  EXPECT_TRUE(HasEveryMark(page.value["Data"]["URL"].asString())) << page.text;
  EXPECT_TRUE(HasEveryMark(page.value["Data"]["Title"].asString())) << page.text;

  Send("studentRegister:" + id + ":{\"FlagFirstName\":1,\"FlagLastName\":1,\"FlagClassName\":1,\"FlagStudentID\":1}");
  Event registered;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 8 && e.id == students[0].id; }, &registered));
  for (const char* field : {"firstName", "lastName", "className", "studentID"}) {
    EXPECT_TRUE(HasEveryMark(registered.value["Data"][field].asString())) << field << ": " << registered.text;
  }
}

}  // namespace
}  // namespace demo_test
