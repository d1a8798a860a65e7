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
  const std::vector<std::vector<std::string>> wrong = {{}, {"0"}, {"1001"}, {"two"}, {"2", "--seed"}, {"2", "--fast", "1"}};
  for (const std::vector<std::string>& arguments : wrong) {
    DemoStudents program(arguments);
    ASSERT_TRUE(program.spawned());
    std::string line;
    EXPECT_FALSE(program.ReadLine(&line)) << line;
    EXPECT_EQ(program.Wait(), 2);
  }
}

}  // namespace
}  // namespace demo_test
