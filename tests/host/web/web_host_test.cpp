// The host program as a web console, run as a teacher runs it: its address line, its demo
// class, pages that come and go, a port in use, and its end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "host/web/web_client.h"
#include "support/student_peer.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using test_support::WaitUntil;

// The host under the test's control: its standard error read by the test, its standard
// input and output left empty.
class WebHost {
 public:
  explicit WebHost(const std::vector<std::string>& args) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    err_ = err[0];
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = KORVATH_HOST_PROGRAM;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    close(devnull);
  }
  ~WebHost() {
    if (spawned_ && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }

  // Reads standard error until a line matches `pattern`; the match, or empty.
  std::string WaitForLine(const std::string& pattern, int limitMs = 20000) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        lines_.push_back(line);
        std::smatch match;
        if (std::regex_search(line, match, wanted)) return line;
      }
      if (std::chrono::steady_clock::now() >= deadline || ReadSome(100) < 0) return std::string();
    }
  }

  // Everything on standard error until the host closes it.
  std::string Rest() {
    while (ReadSome(20000) > 0) {
    }
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all + pending_;
  }

  // The exit status once it has ended within `limitMs`, or -1.
  int Exit(int limitMs) {
    int status = 0;
    if (!test_support::WaitForChild(pid_, &status, limitMs)) {
      reaped_ = true;
      return -1;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid() const { return pid_; }
  bool spawned() const { return spawned_; }

 private:
  // 1 when something came, 0 when nothing came in time, -1 at the end of the stream.
  int ReadSome(int limitMs) {
    pollfd p{err_, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0) return 0;
    char buffer[4096];
    ssize_t n = read(err_, buffer, sizeof(buffer));
    if (n <= 0) return -1;
    pending_.append(buffer, static_cast<size_t>(n));
    return 1;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool spawned_ = false;
  bool reaped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

struct Console {
  uint16_t port = 0;
  std::string token;
  std::string Cookie() const { return "tutor_console_" + std::to_string(port) + "=" + token; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

bool ReadConsoleLine(WebHost& host, Console* console) {
  const std::string line = host.WaitForLine("^console: http://");
  std::smatch match;
  if (!std::regex_match(line, match, std::regex("console: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})"))) {
    return false;
  }
  console->port = static_cast<uint16_t>(std::stoi(match[1]));
  console->token = match[2];
  return true;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// How many sessions a page's messages announce as connected, up to `wanted`.
int CountConnected(web_test::Page& page, int wanted) {
  int connected = 0;
  std::string message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (connected < wanted && std::chrono::steady_clock::now() < deadline && page.Read(&message)) {
    if (StartsWith(message, "{\"NC\":\"4\"")) ++connected;
  }
  return connected;
}

TEST(HostProgramWeb, PrintsItsAddressWithAFreshTokenAndServesThePageOnlyWithIt) {
  std::string tokens[2];
  for (std::string& token : tokens) {
    WebHost host({"--web", "0"});
    ASSERT_TRUE(host.spawned());
    Console console;
    ASSERT_TRUE(ReadConsoleLine(host, &console));
    token = console.token;
    const std::string hostValue = "127.0.0.1:" + std::to_string(console.port);
    EXPECT_EQ(web_test::StatusOf(web_test::Exchange(console.port, web_test::Get("/", hostValue))), 401);
    const std::string page =
        web_test::Exchange(console.port, web_test::Get("/", hostValue, "Cookie: " + console.Cookie() + "\r\n"));
    EXPECT_EQ(web_test::StatusOf(page), 200);
    EXPECT_NE(page.find("<html"), std::string::npos) << "the page's own files are built in";
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.Exit(10000), 0);
  }
  EXPECT_NE(tokens[0], tokens[1]) << "a new token at every start";
}

TEST(HostProgramWeb, RefusesAPortInUseAndBadArgumentsInWords) {
  WebHost first({"--web", "0"});
  Console console;
  ASSERT_TRUE(ReadConsoleLine(first, &console));
  const std::string port = std::to_string(console.port);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--web", port}, 1, "port " + port + " on 127.0.0.1 is in use: choose another with --web PORT"},
      {{"--web", "127.0.0.1:" + port}, 1, "is in use"},
      {{"--web", "70000"}, 2, "\"70000\" is not a port"},
      {{"--web", "localhost:8080"}, 2, "\"localhost\" is not an IPv4 address"},
      {{"--web"}, 2, "--web needs a value"},
      {{"--demo", "3"}, 2, "--demo needs --web"},
      {{"--web", "0", "--demo", "1001"}, 2, "--demo takes a number of students from 0 to 1000"},
      {{"--page", "1"}, 2, "unknown argument \"--page\""},
  };
  for (const Case& c : cases) {
    WebHost host(c.args);
    ASSERT_TRUE(host.spawned());
    const std::string said = host.Rest();
    EXPECT_EQ(host.Exit(10000), c.status) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.Exit(10000), 0);
}

TEST(HostProgramWeb, TheDemoClassIsConnectedAtStartAndOutlivesEveryPage) {
  WebHost host({"--web", "0", "--demo", "4"});
  Console console;
  ASSERT_TRUE(ReadConsoleLine(host, &console));
  {
    web_test::Page page;
    ASSERT_TRUE(page.Open(console.port, console.Cookie(), console.Origin()));
    EXPECT_EQ(CountConnected(page, 4), 4);
    // The page asks for pictures, then goes (a reload).
    ASSERT_TRUE(page.Send("setThumbnail:65536:160:120:1000"));
    ASSERT_TRUE(page.ReadUntil("{\"NC\":\"6\",\"ID\":\"65536\""));
  }
  // A page that opens later sees the class as it is, pictures and all, at once.
  web_test::Page late;
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(late.Open(console.port, console.Cookie(), console.Origin()));
  std::string message;
  int connected = 0;
  bool ready = false, picture = false;
  const auto deadline = opened + std::chrono::seconds(20);
  while (!(ready && picture) && std::chrono::steady_clock::now() < deadline && late.Read(&message)) {
    if (StartsWith(message, "{\"NC\":\"4\"")) ++connected;
    if (message == "{\"Host\":\"ready\"}") ready = true;
    if (ready && StartsWith(message, "{\"NC\":\"6\",\"ID\":\"65536\"")) picture = true;
  }
  EXPECT_EQ(connected, 4);
  EXPECT_TRUE(ready && picture);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(2));
  kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.Exit(10000), 0);
}

TEST(HostProgramWeb, SigtermClosesEverySessionAndEveryPageAndEnds) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    WebHost host({"--web", "0"});
    Console console;
    ASSERT_TRUE(ReadConsoleLine(host, &console));
    student_peer::StudentPeer student;
    web_test::Page page;
    ASSERT_TRUE(page.Open(console.port, console.Cookie(), console.Origin()));
    ASSERT_TRUE(page.Send("connectClient:127.0.0.1:" + std::to_string(student.port())));
    ASSERT_TRUE(page.ReadUntil("{\"NC\":\"4\""));

    const auto signalled = std::chrono::steady_clock::now();
    kill(host.pid(), signal_number);
    // The student sees the console go, and the page is told why, well within 2 s.
    EXPECT_TRUE(student.WaitForClose(2000));
    std::string message;
    while (page.Read(&message)) {
    }
    EXPECT_EQ(page.close_code(), 1001);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    // A sanitizer's own end adds its time to the process's.
    EXPECT_EQ(host.Exit(KORVATH_SANITIZERS_ON ? 8000 : 2000), 0) << signal_number;
  }
}

}  // namespace
