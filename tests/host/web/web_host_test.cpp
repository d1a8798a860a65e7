// The host program as a web console, run as a teacher runs it: its address line, its demo
// class, pages that come and go, a port in use, what it writes on standard error, and its
// end on SIGTERM and SIGINT at any time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/web/page_view.h"
#include "host/web/web_client.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using test_support::WaitUntil;

constexpr int kWaitMs = test_support::kGenerousWaitMs;

// The lines a child writes on one pipe, read as they come.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (fd_ >= 0) close(fd_);
  }
  void Take(int fd) { fd_ = fd; }

  // Reads until a line matches `pattern`; that line, or empty once the stream has ended or
  // nothing matched in time.
  std::string WaitForLine(const std::string& pattern, int limitMs = kWaitMs) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      while (next_ < lines_.size()) {
        const std::string& line = lines_[next_++];
        if (std::regex_search(line, wanted)) return line;
      }
      if (std::chrono::steady_clock::now() >= deadline || ReadSome(100) < 0) return std::string();
    }
  }

  // Every line until the writer closes the stream (or nothing comes for a long while).
  const std::vector<std::string>& All() {
    while (ReadSome(kWaitMs) > 0) {
    }
    if (!pending_.empty()) lines_.push_back(pending_);
    pending_.clear();
    return lines_;
  }

 private:
  // 1 when something came, 0 when nothing came in time, -1 at the end of the stream.
  int ReadSome(int limitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0) return 0;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n <= 0) return -1;
    pending_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return 1;
  }

  int fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t next_ = 0;  // the first line WaitForLine has not looked at
};

// A program of the build with its standard output or error on a pipe the test reads, and
// its standard input on a pipe the test holds open.
class Child {
 public:
  // `env`: NAME=VALUE settings over the test's own environment.
  Child(const std::string& program, const std::vector<std::string>& args, int readFd,
        const std::vector<std::string>& env = {}) {
    int in[2], read[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(read, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, readFd == 1 ? read[1] : devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, readFd == 2 ? read[1] : devnull, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string setting = *e;
      bool replaced = false;
      for (const std::string& over : env) replaced = replaced || setting.compare(0, over.find('=') + 1, over, 0, over.find('=') + 1) == 0;
      if (!replaced) envp.push_back(*e);
    }
    for (const std::string& over : env) envp.push_back(const_cast<char*>(over.c_str()));
    envp.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(read[1]);
    close(devnull);
    input_ = in[1];
    lines.Take(read[0]);
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (spawned_ && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status once it has ended, or -1 when it has not within a generous while.
  int Exit() {
    int status = 0;
    reaped_ = true;
    if (!test_support::WaitForChild(pid_, &status, kWaitMs)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Whether its main thread blocks SIGINT and SIGTERM: what the host does first thing in
  // main, before which no program can take a signal (the loader is still at work).
  bool BlocksEndSignals() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 7, "SigBlk:") != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (mask & wanted) == wanted;
    }
    return false;
  }

  pid_t pid() const { return pid_; }
  bool spawned() const { return spawned_; }

  LineReader lines;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool spawned_ = false;
  bool reaped_ = false;
};

// A fresh directory of the test's, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/web_host_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The host, its standard error read by the test; its sign-in file in a runtime directory
// of the test's.
class WebHost : private TempDir, public Child {
 public:
  explicit WebHost(const std::vector<std::string>& args)
      : Child(KORVATH_HOST_PROGRAM, args, 2, {"XDG_RUNTIME_DIR=" + TempDir::path()}) {}
  const std::string& runtimeDir() const { return TempDir::path(); }
};

const char kSignInLine[] = "^sign-in file: file://";

struct Console {
  uint16_t port = 0;
  std::string token;
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

const char kAddressLine[] = "^console: http://";

bool ParseConsoleLine(const std::string& line, Console* console) {
  std::smatch match;
  if (!std::regex_match(line, match, std::regex("console: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})"))) {
    return false;
  }
  console->port = static_cast<uint16_t>(std::stoi(match[1]));
  console->token = match[2];
  return true;
}

bool ReadConsoleLine(WebHost& host, Console* console) {
  return ParseConsoleLine(host.lines.WaitForLine(kAddressLine), console);
}

// The console's WebSocket opened with the printed token as a program presents it, from
// the page's own origin; null when refused.
std::unique_ptr<web_test::Page> OpenPage(const Console& console) {
  std::unique_ptr<web_test::Page> page(new web_test::Page);
  if (page->Open(console.port, console.token, console.Origin())) return page;
  return nullptr;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// Whether a page's message is a picture of `session`: the engine's NC 6 or NC 11 as text,
// or a binary picture message (kind 1, the session at bytes 4 to 7, little-endian).
bool IsPictureOf(const std::string& message, uint32_t session) {
  const std::string id = "\",\"ID\":\"" + std::to_string(session) + "\"";
  if (StartsWith(message, "{\"NC\":\"6" + id) || StartsWith(message, "{\"NC\":\"11" + id)) return true;
  if (message.size() < 8 || message[0] != 1) return false;
  uint32_t named = 0;
  for (int i = 3; i >= 0; --i) named = named << 8 | static_cast<uint8_t>(message[4 + static_cast<size_t>(i)]);
  return named == session;
}

// How many students a page is told are connected, once it has been told `wanted` are.
int CountConnected(web_test::Page& page, int wanted) {
  web_test::PageView view;
  web_test::ReadInto(page, &view, [&] { return view.Count("connected") >= static_cast<size_t>(wanted); });
  return static_cast<int>(view.Count("connected"));
}

// The demo class as a program of its own: what each of its students received, by port.
class DemoStudents : public Child {
 public:
  explicit DemoStudents(int count) : Child(KORVATH_DEMO_STUDENTS, {std::to_string(count)}, 1) {
    std::istringstream ready(lines.WaitForLine("^ready "));
    std::string word;
    ready >> word;
    uint16_t port;
    while (ready >> port) ports_.push_back(port);
  }

  const std::vector<uint16_t>& ports() const { return ports_; }

  // Waits until every student has received `what` at least `times` times in all.
  bool WaitForEach(const std::string& what, int times = 1) {
    return WaitUntil(
        [&] {
          const std::string line = lines.WaitForLine("\"what\":", 50);
          if (!line.empty()) Count(line);
          for (uint16_t port : ports_) {
            if (counts_[std::make_pair(port, what)] < times) return false;
          }
          return true;
        },
        kWaitMs);
  }

 private:
  void Count(const std::string& line) {
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(line, value) || !value.isObject()) return;
    ++counts_[std::make_pair(static_cast<uint16_t>(std::stoi(value["port"].asString())), value["what"].asString())];
  }

  std::vector<uint16_t> ports_;
  std::map<std::pair<uint16_t, std::string>, int> counts_;
};

TEST(HostProgramWeb, PrintsItsAddressWithAFreshTokenThatOpensThePagesWebSocket) {
  std::string tokens[2];
  for (std::string& token : tokens) {
    WebHost host({"--web", "0"});
    ASSERT_TRUE(host.spawned());
    Console console;
    ASSERT_TRUE(ReadConsoleLine(host, &console));
    token = console.token;
    // The page's files need no credential.
    const std::string page =
        web_test::Exchange(console.port, web_test::Get("/", "127.0.0.1:" + std::to_string(console.port)));
    EXPECT_EQ(web_test::StatusOf(page), 200);
    EXPECT_NE(page.find("<html"), std::string::npos) << "the page's own files are built in";
    EXPECT_NE(OpenPage(console), nullptr);
    Console other = console;
    other.token = std::string(32, '0');
    EXPECT_EQ(OpenPage(other), nullptr);
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.Exit(), 0);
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
      {{"--verbose", "--demo", "3"}, 2, "--verbose needs --web"},
      {{"--web", "0", "--demo", "1001"}, 2, "--demo takes a number of students from 0 to 1000"},
      {{"--page", "1"}, 2, "unknown argument \"--page\""},
  };
  for (const Case& c : cases) {
    WebHost host(c.args);
    ASSERT_TRUE(host.spawned());
    std::string said;
    for (const std::string& line : host.lines.All()) said += line + "\n";
    EXPECT_EQ(host.Exit(), c.status) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    if (c.status == 2) {
      EXPECT_NE(said.find("--verbose"), std::string::npos) << "the usage names every option";
    }
  }
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.Exit(), 0);
}

TEST(HostProgramWeb, TheDemoClassIsConnectedAtStartAndOutlivesEveryPage) {
  WebHost host({"--web", "0", "--demo", "4"});
  Console console;
  ASSERT_TRUE(ReadConsoleLine(host, &console));
  {
    std::unique_ptr<web_test::Page> page = OpenPage(console);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(CountConnected(*page, 4), 4);
    // The page asks for one picture a minute, then goes (a reload) once the first is in.
    ASSERT_TRUE(page->Send("setThumbnail:65536:160:120:60000"));
    std::string message;
    bool picture = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!picture && std::chrono::steady_clock::now() < deadline && page->Read(&message)) {
      picture = IsPictureOf(message, 65536);
    }
    ASSERT_TRUE(picture);
  }
  // A page that opens later sees the class as it is, and asking for a picture it gets the
  // one kept, since the student sends the next only a minute later.
  std::unique_ptr<web_test::Page> late = OpenPage(console);
  ASSERT_NE(late, nullptr);
  web_test::PageView view;
  ASSERT_TRUE(web_test::ReadInto(*late, &view, [&] { return view.ready; }));
  ASSERT_TRUE(late->Send("setThumbnail:65536:160:120:60000"));
  bool picture = false;
  ASSERT_TRUE(web_test::ReadInto(*late, &view, [&] { return picture; },
                                 [&](const std::string& message) { picture = picture || IsPictureOf(message, 65536); }));
  EXPECT_EQ(view.Count("connected"), 4u);
  kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.Exit(), 0);
}

// A newcomer sees one line, the address, and nothing more unless something goes wrong; the
// console log (the echo of every command, the start's own included) only with --verbose.
TEST(HostProgramWeb, TheAddressIsTheLastLineOfTheStartAndTheLogShowsOnlyWithVerbose) {
  constexpr int kStudents = 30;
  for (bool verbose : {false, true}) {
    std::vector<std::string> args{"--web", "0", "--demo", std::to_string(kStudents)};
    if (verbose) args.push_back("--verbose");
    WebHost host(args);
    Console console;
    ASSERT_TRUE(ReadConsoleLine(host, &console)) << verbose;
    // A command from a page, once the address is out: with --verbose its echo is the very
    // next line, so nothing of the start came after the address.
    {
      std::unique_ptr<web_test::Page> page = OpenPage(console);
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(page->Send("lockClient:65536"));
      ASSERT_TRUE(page->ReadUntil("\"Did\":\"lockClient:65536\""));
    }
    kill(host.pid(), SIGTERM);
    const std::vector<std::string>& lines = host.lines.All();
    EXPECT_EQ(host.Exit(), 0);

    size_t address = 0;
    while (address < lines.size() && !StartsWith(lines[address], "console: http://")) ++address;
    ASSERT_LT(address, lines.size());
    ASSERT_GE(address, 1u);
    EXPECT_TRUE(StartsWith(lines[address - 1], "sign-in file: file://")) << "the sign-in file, right before";
    if (!verbose) {
      EXPECT_EQ(lines, (std::vector<std::string>{lines[address - 1], lines[address]})) << "the address alone";
      continue;
    }
    ASSERT_EQ(address, static_cast<size_t>(kStudents + 2));
    EXPECT_EQ(lines[0], "[LOG] start:0:{}");
    for (size_t i = 1; i + 1 < address; ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex("\\[LOG\\] connectClient:127\\.0\\.0\\.1:[0-9]+"))) << lines[i];
    }
    ASSERT_GT(lines.size(), address + 1);
    EXPECT_EQ(lines[address + 1], "[LOG] lockClient:65536");
    // The end closes every session: the students see the console go.
    size_t closes = 0;
    for (const std::string& line : lines) closes += StartsWith(line, "[LOG] closeSession:") ? 1 : 0;
    EXPECT_EQ(closes, static_cast<size_t>(kStudents));
  }
}

// The sign-in file the host writes beside its address: the teacher's alone, it leads to
// the printed address, and it goes with the host, whichever signal ends it.
TEST(HostProgramWeb, TheSignInFileLeadsToThePrintedAddressAndGoesWithTheHost) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    WebHost host({"--web", "0"});
    ASSERT_TRUE(host.spawned());
    const std::string line = host.lines.WaitForLine(kSignInLine);
    ASSERT_FALSE(line.empty());
    const std::string address = host.lines.WaitForLine(kAddressLine);
    Console console;
    ASSERT_TRUE(ParseConsoleLine(address, &console)) << address;
    const std::string path = line.substr(std::string("sign-in file: file://").size());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(host.runtimeDir()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string url = address.substr(std::string("console: ").size());
    EXPECT_NE(text.str().find("http-equiv=\"refresh\" content=\"0; url=" + url + "\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("<a href=\"" + url + "\">"), std::string::npos) << text.str();
    kill(host.pid(), signal_number);
    EXPECT_EQ(host.Exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << signal_number;
    EXPECT_TRUE(std::filesystem::is_empty(host.runtimeDir()));
  }
}

// Another program holds [::1] on the port the console is asked for: the console starts at
// its own address, and says once that localhost may not reach it.
TEST(HostProgramWeb, AnotherProgramOnIpv6LoopbackDoesNotStopTheConsole) {
  uint16_t taken = 0;
  const int holder = web_test::HoldIpv6Only(&taken);
  if (holder == -1) GTEST_SKIP() << "this system has no IPv6 loopback";
  ASSERT_GE(holder, 0);
  const std::string port = std::to_string(taken);
  WebHost host({"--web", "127.0.0.1:" + port});
  Console console;
  ASSERT_TRUE(ReadConsoleLine(host, &console));
  EXPECT_EQ(console.port, taken);
  EXPECT_NE(OpenPage(console), nullptr);
  kill(host.pid(), SIGTERM);
  const std::vector<std::string>& lines = host.lines.All();
  EXPECT_EQ(host.Exit(), 0);
  std::vector<std::string> said;
  for (const std::string& line : lines) {
    if (line.find("[::1]") != std::string::npos) said.push_back(line);
  }
  ASSERT_EQ(said.size(), 1u) << "one line";
  EXPECT_NE(said[0].find("[::1]:" + port + " is taken"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("localhost:" + port + " may not reach this console"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("the printed address"), std::string::npos) << said[0];
  close(holder);
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every command that carries a gateway's password, sent by a page to a gateway that refuses
// the connection: the console log shows each command with the password masked, and the
// password nowhere.
TEST(HostProgramWeb, APasswordInACommandNeverReachesStandardError) {
  RefusingPort gateway;
  const std::string at = "\"Gateway\":\"127.0.0.1\",\"Port\":\"" + gateway.port() + "\",";
  struct Case {
    std::string command;
    std::string echo;  // the [LOG] line
  } cases[] = {
      {"publishRoom:{" + at + "\"Room\":\"r1\",\"Password\":\"pw-room\"}",
       "[LOG] publishRoom:{" + at + "\"Room\":\"r1\",\"Password\":\"********\"}"},
      {"connectClient:{\"ipAddress\":\"10.0.0.5\"," + at + "\"password\":\"pw-connect\"}",
       "[LOG] connectClient:{\"ipAddress\":\"10.0.0.5\"," + at + "\"password\":\"********\"}"},
      {"browseGateway:{" + at + "\"PASSWORD\" : \"pw-\\\"browse\\\"\"}",
       "[LOG] browseGateway:{" + at + "\"PASSWORD\" : \"********\"}"},
      {"getSchools:{" + at + "\"Pass\\u0077ord\":\"pw-schools\"}",
       "[LOG] getSchools:{" + at + "\"Pass\\u0077ord\":\"********\"}"},
      {"getTeachers:{" + at + "/* the key */ \"Password\" /**/ : 12345678}",
       "[LOG] getTeachers:{" + at + "/* the key */ \"Password\" /**/ : \"********\"}"},
  };
  WebHost host({"--web", "0", "--verbose"});
  Console console;
  ASSERT_TRUE(ReadConsoleLine(host, &console));
  {
    std::unique_ptr<web_test::Page> page = OpenPage(console);
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) ASSERT_TRUE(page->Send(c.command));
    // Each one reaches the gateway, which refuses: the commands have run, and the log says
    // so without the passwords.
    web_test::PageView view;
    size_t refused = 0;
    ASSERT_TRUE(web_test::ReadInto(*page, &view, [&] {
      refused = 0;
      for (const auto& entry : view.log) refused += entry.second.isMember("Ended") || entry.second.isMember("Gateway");
      return refused >= 5;
    }));
    for (const auto& entry : view.log) EXPECT_EQ(entry.second.toStyledString().find("pw-"), std::string::npos);
  }
  kill(host.pid(), SIGTERM);
  std::string said;
  for (const std::string& line : host.lines.All()) said += line + "\n";
  EXPECT_EQ(host.Exit(), 0);
  for (const Case& c : cases) EXPECT_NE(said.find(c.echo + "\n"), std::string::npos) << c.echo << "\n" << said;
  EXPECT_EQ(said.find("pw-"), std::string::npos) << said;
  EXPECT_EQ(said.find("12345678"), std::string::npos) << said;
}

// SIGTERM or SIGINT as soon as the host can take one (before it listens, while its demo
// class of 200 is being connected), or right after its address line: the host ends with
// status 0, and nothing goes wrong on the way out.
TEST(HostProgramWeb, ASignalAtAnyTimeOfTheStartEndsItCleanly) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    for (bool afterAddress : {false, true}) {
      WebHost host({"--web", "0", "--demo", "200"});
      ASSERT_TRUE(host.spawned());
      if (afterAddress) {
        ASSERT_FALSE(host.lines.WaitForLine(kAddressLine).empty());
      } else {
        ASSERT_TRUE(WaitUntil([&] { return host.BlocksEndSignals(); }, kWaitMs));
      }
      kill(host.pid(), signal_number);
      const std::vector<std::string>& lines = host.lines.All();
      EXPECT_EQ(host.Exit(), 0) << signal_number << " " << afterAddress;
      // Nothing but the sign-in file and the address, if the start got that far.
      std::vector<std::string> others;
      for (const std::string& line : lines) {
        if (!StartsWith(line, "console: http://") && !StartsWith(line, "sign-in file: ")) others.push_back(line);
      }
      EXPECT_LE(lines.size() - others.size(), 2u) << signal_number;
      EXPECT_TRUE(others.empty()) << others.front();
      EXPECT_TRUE(std::filesystem::is_empty(host.runtimeDir())) << "the sign-in file is removed";
    }
  }
}

// The students see the console go (every session closed), every page is told with code
// 1001, and the host exits with status 0; while its own demo class of 200 connects too.
TEST(HostProgramWeb, SigtermAndSigintCloseEverySessionAndEveryPageAndEnd) {
  constexpr int kStudents = 12;
  for (int signal_number : {SIGTERM, SIGINT}) {
    DemoStudents students(kStudents);
    ASSERT_EQ(students.ports().size(), static_cast<size_t>(kStudents));
    WebHost host({"--web", "0", "--demo", "200"});
    Console console;
    ASSERT_TRUE(ReadConsoleLine(host, &console));
    std::unique_ptr<web_test::Page> page = OpenPage(console);
    ASSERT_NE(page, nullptr);
    for (uint16_t port : students.ports()) ASSERT_TRUE(page->Send("connectClient:127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(students.WaitForEach("connect"));

    kill(host.pid(), signal_number);
    EXPECT_TRUE(students.WaitForEach("disconnect")) << signal_number;
    std::string message;
    while (page->Read(&message)) {
    }
    EXPECT_EQ(page->close_code(), 1001);
    EXPECT_EQ(host.Exit(), 0) << signal_number;
  }
}

}  // namespace
