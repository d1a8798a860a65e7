// The whole engine through the host program: command lines in, one JSON event per line out,
// against a student agent on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_gateway.h"
#include "support/student_peer.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using student_peer::Bytes;
using student_peer::Le16;
using student_peer::StudentPeer;

constexpr int kWaitMs = test_support::kGenerousWaitMs;

// The host program of this build (its name depends on the target).
std::string HostProgram() { return KORVATH_HOST_PROGRAM; }

struct Event {
  bool valid = false;
  int nc = -1;
  int id = 0;
  Json::Value value;
};

// An event line as the page would read it: strict JSON, an object whose "NC" and "ID" are
// decimal numbers in strings.
Event ParseLine(const std::string& line) {
  Event event;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &event.value, &errors)) return event;
  if (!event.value.isObject() || !event.value["NC"].isString() || !event.value["ID"].isString()) return event;
  const std::string nc = event.value["NC"].asString(), id = event.value["ID"].asString();
  if (nc.empty() || nc.find_first_not_of("0123456789") != std::string::npos) return event;
  if (id.empty() || id.find_first_not_of("-0123456789") != std::string::npos) return event;
  event.nc = std::stoi(nc);
  event.id = static_cast<int>(std::stoll(id));
  event.valid = true;
  return event;
}

// The host program with its standard input and output on pipes. The page reads what the
// program writes as it comes, unless told to stop.
class Host {
 public:
  // Where the program's standard error goes: a file the test reads, or a pipe that nobody
  // reads, as when a page starts the program as a child process and leaves it at that.
  enum Errors { kErrorsToFile, kErrorsNeverRead };

  explicit Host(Errors errors = kErrorsToFile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pipeBytes_ = fcntl(out[0], F_GETPIPE_SZ);
    char errName[] = "/tmp/tutor_host_err_XXXXXX";
    int errFd = mkstemp(errName);
    errPath_ = errName;
    int unread[2];
    if (errors == kErrorsNeverRead && pipe2(unread, O_CLOEXEC) == 0) {
      close(errFd);
      errFd = unread[1];
      unreadErrors_ = unread[0];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    const std::string program = HostProgram();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(errFd);
    toHost_ = in[1];
    fromHost_ = out[0];
    reader_ = std::thread([this] { ReadLines(); });
  }

  ~Host() {
    ReadAgain();
    CloseInput();
    Wait();
    if (reader_.joinable()) reader_.join();
    if (fromHost_ >= 0) close(fromHost_);
    if (unreadErrors_ >= 0) close(unreadErrors_);
    unlink(errPath_.c_str());
  }

  bool spawned() const { return spawned_; }

  // False when the program has not taken the line within the wait.
  bool Command(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (toHost_ >= 0 && written < text.size()) {
      pollfd entry{toHost_, POLLOUT, 0};
      if (poll(&entry, 1, kWaitMs) != 1) return false;
      const ssize_t put = write(toHost_, text.data() + written, text.size() - written);
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
    return written == text.size();
  }

  void CloseInput() {
    if (toHost_ >= 0) close(toHost_);
    toHost_ = -1;
  }

  // Waits for the program to end (killing it after the limit); its exit code, or -1.
  int Wait(int waitMs = kWaitMs) {
    if (!spawned_ || exited_) return exitCode_;
    int status = 0;
    if (test_support::WaitForChild(pid_, &status, waitMs)) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      exitCode_ = -1;
    }
    exited_ = true;
    return exitCode_;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

  // The first line from index `from` on that is a valid event satisfying `match`.
  bool WaitForEvent(const std::function<bool(const Event&)>& match, Event* found = nullptr, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        const Event event = ParseLine(lines_[i]);
        if (event.valid && match(event)) {
          if (found != nullptr) *found = event;
          return true;
        }
      }
      return false;
    });
  }

  bool WaitForNc(int nc, Event* found = nullptr, size_t from = 0) {
    return WaitForEvent([nc](const Event& e) { return e.nc == nc; }, found, from);
  }

  // The page stops reading (after the read under way) or reads again.
  void StopReading() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  void ReadAgain() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = false;
    changed_.notify_all();
  }
  // The bytes written and not read yet; the most the pipe holds.
  int Unread() {
    int unread = 0;
    return ioctl(fromHost_, FIONREAD, &unread) == 0 ? unread : -1;
  }
  int pipeBytes() const { return pipeBytes_; }

  std::string errors() {
    std::ifstream in(errPath_, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  void ReadLines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !stopped_; });
      }
      const ssize_t got = read(fromHost_, buffer, sizeof(buffer));
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    changed_.notify_all();
  }

  bool spawned_ = false;
  bool stopped_ = false;
  int unreadErrors_ = -1;  // the reading end of standard error's pipe, never read
  int pipeBytes_ = 0;
  pid_t pid_ = -1;
  int toHost_ = -1;
  int fromHost_ = -1;
  std::string errPath_;
  bool exited_ = false;
  int exitCode_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

void ExpectEveryLineIsAnEvent(Host& host) {
  for (const std::string& line : host.lines()) EXPECT_TRUE(ParseLine(line).valid) << line;
}

TEST(HostEngine, ConnectsLocksChatsAndClosesAStudentEndToEnd) {
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{\"UserName\":\"teacher1\",\"Port\":\"0\"}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));

  Event created;
  ASSERT_TRUE(host.WaitForNc(1, &created)) << host.errors();
  EXPECT_EQ(created.id, 65536);  // the first token of the first category
  EXPECT_EQ(created.value["Data"].asString(), "{\"ipAddress\":\"127.0.0.1\"}");
  Event connected;
  ASSERT_TRUE(host.WaitForNc(4, &connected)) << host.errors();
  EXPECT_EQ(connected.id, 65536);
  EXPECT_EQ(connected.value["Data"]["Connected"].asString(), "1");
  EXPECT_EQ(connected.value["Data"]["Name"].asString(), "pupil-pc");
  ASSERT_TRUE(peer.WaitForAnnouncement());
  EXPECT_EQ(peer.announcement().substr(0, 2), Le16(20));

  host.Command("lockClient:65536");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) { return p == Bytes("\x07\x00\x06\x08\x00\x00", 6); }));

  // Start reserved "Node" after "Session": the first chat takes the third category.
  host.Command("createChat:0:my\\:chat");
  Event chat;
  ASSERT_TRUE(host.WaitForNc(20, &chat));
  EXPECT_EQ(chat.id, 196608);
  host.Command("inviteToChat:196608:65536");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x0082)) && (student_peer::U32(p, 6) & 0xFF) == 1;
  }));
  host.Command("IsSessionChatting:65536:196608");
  Event chatting;
  ASSERT_TRUE(host.WaitForNc(24, &chatting));
  EXPECT_EQ(chatting.value["Data"].asString(), "1");

  host.Command("createSurvey:0:{\"q\":1}");
  Event survey;
  ASSERT_TRUE(host.WaitForNc(40, &survey));
  EXPECT_EQ(survey.id, 262144);

  host.Command("sendMessage:65536:Hi: there");
  EXPECT_TRUE(peer.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x000C)) && student_peer::Contains(p, "Hi: there");
  }));

  host.Command("closeSession:65536");
  EXPECT_TRUE(peer.WaitForClose());

  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  ExpectEveryLineIsAnEvent(host);
}

// What a student receives is in its encoding (CP936), whatever bytes the page's lines hold:
// a sequence that is not UTF-8 (an encoded surrogate) and a character CP936 has no form for
// arrive as '?'; a line that escapes a surrogate other than as a pair is dropped whole.
TEST(HostEngine, AStudentReceivesNothingButItsEncoding) {
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{\"UserName\":\"teacher1\"}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event connected;
  ASSERT_TRUE(host.WaitForNc(4, &connected)) << host.errors();

  host.Command("sendMessage:65536:a\xED\xB0\x80" "b\xF0\x90\x81\x81" "c");
  host.Command("\"sendMessage:65536:lone \\udc00\"");
  host.Command("\"sendMessage:65536:pair \\ud800\\u0041\"");
  host.Command("\"sendMessage:65536:emoji \\ud83d\\ude00\"");
  host.Command("sendMessage:65536:last");
  const auto isMessage = [](const Bytes& p) { return student_peer::StartsWith(p, Le16(0x000C)); };
  ASSERT_TRUE(peer.WaitForPacket([&](const Bytes& p) { return isMessage(p) && student_peer::Contains(p, "last"); }));
  std::vector<std::string> texts;
  for (const Bytes& p : peer.packets()) {
    if (isMessage(p) && p.size() > 18) texts.push_back(std::string(p.c_str() + 18));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a???b?c", "emoji ?", "last"}));
}

TEST(HostEngine, CommandsBeforeStartAndUnknownCommandsDoNothing) {
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  host.Command("createChat:0:x");
  host.Command("update:{\"UserName\":\"early\"}");
  host.Command("start:0:{}");
  host.Command("noSuchCommand:1:2");
  host.Command("\"sendChat:1:two\\nlines\"");
  host.Command("createChat:0:x");  // the first event of this run
  Event chat;
  ASSERT_TRUE(host.WaitForNc(20, &chat)) << host.errors();
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  const std::vector<std::string> lines = host.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(peer.connections(), 0);
  const std::string errors = host.errors();
  EXPECT_NE(errors.find("[LOG] connectClient:127.0.0.1:"), std::string::npos);
  EXPECT_NE(errors.find("[LOG] noSuchCommand:1:2"), std::string::npos);
}

TEST(HostEngine, AFailedConnectAndAHangUpAreReportedAsEvents) {
  uint16_t closedPort;
  {
    StudentPeer gone;
    closedPort = gone.port();
  }
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(closedPort));
  Event refused;
  ASSERT_TRUE(host.WaitForNc(3, &refused)) << host.errors();
  EXPECT_EQ(refused.value["Data"].asString(), "-102");

  host.Command("connectClient:{\"ipAddress\":\"127.0.0.1\",\"Port\":" + std::to_string(peer.port()) + "}");
  Event connected;
  ASSERT_TRUE(host.WaitForNc(4, &connected)) << host.errors();
  peer.Hangup();
  Event error;
  ASSERT_TRUE(host.WaitForNc(100, &error));
  EXPECT_EQ(error.id, connected.id);
  EXPECT_TRUE(error.value["Data"].isObject());

  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  ExpectEveryLineIsAnEvent(host);
}

TEST(HostEngine, EndOfInputWhileAStudentIsConnectedEndsTheProgramCleanly) {
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  ASSERT_TRUE(host.WaitForNc(4)) << host.errors();
  host.Command("setThumbnail:65536:160:120:1");
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
}

// Events are written in batches: what is posted before the program ends is written all the
// same, whichever thread happens to be writing when the input ends.
TEST(HostEngine, EveryEventPostedBeforeEndOfInputIsWritten) {
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  constexpr int kConnects = 300;
  for (int i = 0; i < kConnects; ++i) host.Command("connectClient:not-an-address");
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  // The reader may still be behind the program: wait for the last connect's event.
  const int last = 65536 + kConnects - 1;
  ASSERT_TRUE(host.WaitForEvent([&](const Event& e) { return e.nc == 1 && e.id == last; }));
  std::set<int> created;
  for (const std::string& line : host.lines()) {
    const Event event = ParseLine(line);
    ASSERT_TRUE(event.valid) << line;
    if (event.nc == 1) {
      EXPECT_TRUE(created.insert(event.id).second) << "twice: " << line;
    }
  }
  EXPECT_EQ(created.size(), static_cast<size_t>(kConnects));
}

// A page that stops reading keeps command of the console: its commands are taken while
// events wait for it, and once it has closed a session nothing more about that session is
// written, not even what was waiting already.
TEST(HostEngine, APageThatStopsReadingKeepsCommandOfTheConsole) {
  StudentPeer peer;
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event connected;
  ASSERT_TRUE(host.WaitForNc(4, &connected)) << host.errors();
  const size_t before = host.lines().size();
  host.StopReading();

  // Several times what the pipe holds, in help requests of about 1 kB each.
  constexpr int kHelpRequests = 600;
  for (int i = 0; i < kHelpRequests; ++i) {
    ASSERT_TRUE(peer.Send(student_peer::HelpRequestPacket("help " + std::to_string(i) + std::string(1000, '.'))));
  }
  // Events pile up in the pipe (the program is still writing them when the commands come).
  ASSERT_TRUE(test_support::WaitUntil([&] { return host.Unread() >= host.pipeBytes() / 2; }, kWaitMs))
      << "nothing piled up: " << host.Unread();

  host.Command("closeSession:" + std::to_string(connected.id));
  host.Command("createChat:0:after");
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return host.errors().find("[LOG] createChat:0:after") != std::string::npos; }, kWaitMs))
      << "the console took no command while the page did not read";

  host.ReadAgain();
  Event chat;
  ASSERT_TRUE(host.WaitForNc(20, &chat, before)) << host.errors();
  const std::vector<std::string> lines = host.lines();
  int help = 0;
  bool afterChat = false;
  for (size_t i = before; i < lines.size(); ++i) {
    const Event event = ParseLine(lines[i]);
    ASSERT_TRUE(event.valid) << lines[i];
    if (event.nc == 20) afterChat = true;
    if (event.id != connected.id) continue;
    EXPECT_FALSE(afterChat) << "after the close: " << lines[i];
    if (event.nc == 80) ++help;
  }
  EXPECT_LT(help, kHelpRequests) << "what waited for the page was written after the close";
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
}

// Standard error on a pipe that nobody reads: neither the page's commands (each echoed) nor
// a connection thread (warned of a student's oversized thumbnails) waits for it, and the
// program still ends at the end of its input.
TEST(HostEngine, StandardErrorThatNobodyReadsHoldsUpNothing) {
  StudentPeer peer;
  Host host(Host::kErrorsNeverRead);
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  host.Command("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event connected;
  ASSERT_TRUE(host.WaitForNc(4, &connected));
  const std::string id = std::to_string(connected.id);
  host.Command("setThumbnail:" + id + ":10:10:1000");

  // Many times what the pipe holds, from both sides.
  // A thumbnail's header: opcode, flags, 200 x 200.
  Bytes oversized = {'\x9B', 0, 1, 0, 0, 0};
  oversized += Le16(200) + Le16(200) + Bytes{5, 0, 16, 0, 0};
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(peer.Send(oversized));
  for (int i = 0; i < 5000; ++i) {  // no such chat: no answer, only the echo
    ASSERT_TRUE(host.Command("IsSessionChatting:" + id + ":1")) << "the program stopped taking commands at " << i;
  }
  ASSERT_TRUE(peer.Send(student_peer::HelpRequestPacket("still heard")));
  ASSERT_TRUE(host.Command("createChat:0:after"));
  EXPECT_TRUE(host.WaitForNc(20)) << "a command waited for standard error";
  EXPECT_TRUE(host.WaitForEvent([&](const Event& e) { return e.nc == 80 && e.id == connected.id; }))
      << "a connection thread waited for standard error";
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << "the end waited for standard error";
}

TEST(HostEngine, AGatewaysSchoolListArrivesAsOneEvent) {
  fake_gateway::FakeGateway gateway([](const fake_gateway::Message& m) {
    if (!m.Has("CMD=CTL_GETSCHOOLS")) return std::string();
    return fake_gateway::Reply("CMD=GETSCHOOLS_REPLY\nCOLUMNS=Name,Town\nNorth \"A\"\tYork\n\n");
  });
  Host host;
  ASSERT_TRUE(host.spawned());
  host.Command("start:0:{}");
  host.Command("getSchools:{\"Gateway\":\"127.0.0.1\",\"Port\":" + std::to_string(gateway.port()) + "}");
  Event schools;
  ASSERT_TRUE(host.WaitForNc(121, &schools)) << host.errors();
  ASSERT_TRUE(schools.value["Data"].isArray());
  ASSERT_EQ(schools.value["Data"].size(), 1u);
  EXPECT_EQ(schools.value["Data"][0]["Name"].asString(), "North \"A\"");
  EXPECT_EQ(schools.value["Data"][0]["Town"].asString(), "York");
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  ExpectEveryLineIsAnEvent(host);
}

}  // namespace
