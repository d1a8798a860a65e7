#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/line_codec.h"
#include "host/stdio_browser.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

struct LineCase {
  std::string line;
  bool ok;
  std::string text;
};

TEST(HostLineCodec, CommandLinesArePlainOrOneJsonStringLiteral) {
  const LineCase cases[] = {
      {"sendMessage:65537:Hi: there", true, "sendMessage:65537:Hi: there"},
      {"start:0:{}\r", true, "start:0:{}"},  // CR LF input
      {"", true, ""},
      {"a\"b", true, "a\"b"},  // a quote inside a plain line means nothing
      {"\"sendChat:131073:two\\nlines\"", true, "sendChat:131073:two\nlines"},
      {"\"json:65537:{\\\"a\\\":1}\"", true, "json:65537:{\"a\":1}"},
      {"\"x\\u0000y\\u00e9\"", true, std::string("x\0y\xc3\xa9", 5)},
      {"\"\"", true, ""},
      {"\"not closed", false, ""},
      {"\"two\" \"literals\"", false, ""},
      {"\"bad \\q escape\"", false, ""},
  };
  for (const LineCase& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(host::DecodeCommandLine(c.line, &text), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.line;
    }
  }
}

TEST(HostLineCodec, OutputLinesStayOneLineAndReadBackAsWritten) {
  EXPECT_EQ(host::EncodeOutputLine("{\"NC\":\"4\",\"ID\":\"65536\"}"), "{\"NC\":\"4\",\"ID\":\"65536\"}");
  EXPECT_EQ(host::EncodeOutputLine("two\nlines"), "\"two\\nlines\"");
  const std::string texts[] = {"", "plain", "two\nlines", "\"quoted\"", "tab\there", std::string("nul\0", 4),
                               "back\\slash\r\n", "\x01\x1f", "caf\xc3\xa9"};
  for (const std::string& text : texts) {
    std::string line = host::EncodeOutputLine(text);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    std::string back;
    ASSERT_TRUE(host::DecodeCommandLine(line, &back)) << line;
    EXPECT_EQ(back, text) << line;
  }
}

std::vector<std::string> ReadLines(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(HostStdioBrowser, EveryPostIsOneWholeLineWhateverThreadsPostAtOnce) {
  std::FILE* events = std::tmpfile();
  std::FILE* console = std::tmpfile();
  ASSERT_NE(events, nullptr);
  ASSERT_NE(console, nullptr);
  host::StdioBrowser browser(events, console);
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  const std::string payload(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        browser.PostMessage(1, pp::Var("{\"NC\":\"" + std::to_string(t) + "\",\"Data\":\"" + payload + "\"}"));
        browser.Log(1, PP_LOGLEVEL_LOG, pp::Var("line\n" + std::to_string(t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::string> posted = ReadLines(events);
  ASSERT_EQ(posted.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> per_thread(kThreads, 0);
  for (const std::string& line : posted) {
    ASSERT_GT(line.size(), 7u);
    int t = line[7] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(line, "{\"NC\":\"" + std::to_string(t) + "\",\"Data\":\"" + payload + "\"}");
    ++per_thread[t];
  }
  for (int count : per_thread) EXPECT_EQ(count, kEach);

  std::vector<std::string> logged = ReadLines(console);
  ASSERT_EQ(logged.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& line : logged) EXPECT_EQ(line.rfind("[LOG] \"line\\n", 0), 0u) << line;
  std::fclose(events);
  std::fclose(console);
}

// Runs the host program with `input` on its standard input.
struct HostRun {
  bool finished = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The host program of this build (its name depends on the target).
std::string HostProgram() { return KORVATH_HOST_PROGRAM; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

HostRun RunHost(const std::string& input) {
  HostRun run;
  char dir[] = "/tmp/tutor_host_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) return run;
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  std::ofstream(in, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = HostProgram();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    if (test_support::WaitForChild(pid, &status, 20000)) {
      run.finished = true;
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = ReadFile(out);
    run.err = ReadFile(err);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(dir);
  return run;
}

TEST(HostProgram, EchoesEachCommandToTheConsoleInOrderAndExitsAtEndOfInput) {
  const std::string input =
      "start:0:{\"UserName\":\"teacher1\"}\n"
      "\"sendMessage:65537:two\\nlines\"\n"
      "\"not closed\n"
      "\n"
      "closeSession:65537";  // the last line has no line end
  HostRun run = RunHost(input);
  ASSERT_TRUE(run.finished) << "the host did not end at end of input";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");  // none of these commands makes an event
  EXPECT_EQ(run.err,
            "[LOG] start:0:{\"UserName\":\"teacher1\"}\n"
            "[LOG] \"sendMessage:65537:two\\nlines\"\n"
            "tutor_host: dropped a line that is not one JSON string literal\n"
            "[LOG] \n"
            "[LOG] closeSession:65537\n");
}

TEST(HostProgram, EmptyInputEndsCleanly) {
  HostRun run = RunHost("");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

}  // namespace
