#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/line_codec.h"
#include "host/stdio_browser.h"
#include "host_pipe.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using host_test::Pipe;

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
      // Surrogate escapes only in pairs, a high one directly before a low one.
      {"\"\\ud83d\\ude00 \\uDBFF\\uDFFF\"", true, "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\"createChat:0:\\ud800\"", false, ""},
      {"\"createChat:0:\\ud800\\u0041\"", false, ""},
      {"\"createChat:0:\\udc00x\"", false, ""},
      {"\"\\ud800\\ud800\\udc00\"", false, ""},
      {"\"\\ud800x\\udc00\"", false, ""},
      {"\"\\ude00\\ud83d\"", false, ""},
      {"\"\\\\udc00\"", true, "\\udc00"},  // an escaped backslash, then plain text
      {"\"x\" // \\udc00", true, "x"},         // in a comment after the literal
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

TEST(HostLineCodec, AControlByteAnywhereInALongTextMakesItQuoted) {
  const std::string plain(40, 'a');
  EXPECT_TRUE(host::IsPlainOutputLine(plain));
  EXPECT_TRUE(host::IsPlainOutputLine(std::string(40, '\x80')));  // UTF-8 bytes stay plain
  EXPECT_TRUE(host::IsPlainOutputLine(std::string(40, ' ')));
  for (size_t at = 0; at < plain.size(); ++at) {
    for (char c : {'\0', '\n', '\x1f'}) {
      std::string text = plain;
      text[at] = c;
      EXPECT_FALSE(host::IsPlainOutputLine(text)) << at;
      std::string back;
      ASSERT_TRUE(host::DecodeCommandLine(host::EncodeOutputLine(text), &back));
      EXPECT_EQ(back, text);
    }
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
  browser.Finish();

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

// Reads `threads` x `each` lines "T:I" from `lines`: every thread's lines whole, and in the
// order it posted them.
void ExpectEachThreadsLinesInOrder(std::istream& lines, int threads, int each) {
  std::vector<int> next(threads, 0);
  int count = 0;
  std::string line;
  while (count < threads * each && std::getline(lines, line)) {
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, colon));
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[t]++) << "in the order its thread posted";
    ++count;
  }
  EXPECT_EQ(count, threads * each);
}

// An output stream that counts its writes and holds the first one until released.
struct HeldStream {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  int writes = 0;
  std::string bytes;

  static ssize_t Write(void* cookie, const char* data, size_t size) {
    HeldStream* self = static_cast<HeldStream*>(cookie);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->entered = true;
    self->changed.notify_all();
    // Released by the test; the bound only lets a failed test end.
    self->changed.wait_for(lock, std::chrono::milliseconds(2 * test_support::kGenerousWaitMs),
                           [self] { return self->released; });
    ++self->writes;
    self->bytes.append(data, size);
    return static_cast<ssize_t>(size);
  }
  template <typename Predicate>
  bool WaitUntil(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs),
                            [&] { return done(*this); });
  }
};

TEST(HostStdioBrowser, PostersNeverWaitForThePageAndWhatTheyQueueGoesOutInOneBatch) {
  HeldStream held;
  cookie_io_functions_t io = {nullptr, &HeldStream::Write, nullptr, nullptr};
  std::FILE* events = fopencookie(&held, "w", io);
  ASSERT_NE(events, nullptr);
  host::StdioBrowser browser(events, stderr);

  // The page does not read: the first line's write is held.
  browser.PostMessage(1, pp::Var("first"));
  ASSERT_TRUE(held.WaitUntil([](HeldStream& h) { return h.entered; }));

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> returned(0), posted(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        browser.PostMessage(1, pp::Var(std::to_string(t) + ":" + std::to_string(i)));
        ++posted;
      }
      ++returned;
    });
  }
  // Every other post returns while the writer is still held: one that waited for it would
  // stop the count for good.
  EXPECT_TRUE(test_support::WaitWhileProgressing([&] { return returned.load() == kThreads; },
                                                 [&] { return posted.load(); }))
      << posted.load() << " posts returned";
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.released = true;
    held.changed.notify_all();
  }
  for (auto& thread : threads) thread.join();
  browser.Finish();

  // The held flush, then everything queued meanwhile in one more.
  std::lock_guard<std::mutex> lock(held.mutex);
  EXPECT_EQ(held.writes, 2);
  std::istringstream lines(held.bytes);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "first");
  ExpectEachThreadsLinesInOrder(lines, kThreads, kEach);
  EXPECT_FALSE(std::getline(lines, line)) << line;
  std::fclose(events);
}

// What a stream has taken so far, read or written on another thread.
struct Taken {
  std::mutex mutex;
  std::string bytes;

  static ssize_t Write(void* cookie, const char* data, size_t size) {
    Taken* self = static_cast<Taken*>(cookie);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->bytes.append(data, size);
    return static_cast<ssize_t>(size);
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.find("\n" + line + "\n") != std::string::npos || bytes.rfind(line + "\n", 0) == 0;
  }
  size_t Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  }
};

// While lines keep coming the writer's thread gathers them; once they stop, a line that
// comes alone still goes out, and so does one right behind it. On a pipe, which posters
// write themselves while nothing waits, and on a stream that only the writer's thread writes.
TEST(HostStdioBrowser, LinesThatKeepComingAndALineThatComesAloneAfterThemAllGoOut) {
  for (const bool on_pipe : {true, false}) {
    SCOPED_TRACE(on_pipe ? "a pipe" : "a stream with no descriptor");
    Taken taken;
    Pipe pipe;
    std::FILE* events = nullptr;
    std::thread reader;
    if (on_pipe) {
      ASSERT_NE(pipe.stream, nullptr);
      events = pipe.stream;
      reader = std::thread([&] {
        char buffer[1 << 16];
        ssize_t n;
        while ((n = read(pipe.read_end, buffer, sizeof(buffer))) > 0) Taken::Write(&taken, buffer, static_cast<size_t>(n));
      });
    } else {
      cookie_io_functions_t io = {nullptr, &Taken::Write, nullptr, nullptr};
      events = fopencookie(&taken, "w", io);
      ASSERT_NE(events, nullptr);
    }
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    std::unique_ptr<host::StdioBrowser> browser(new host::StdioBrowser(events, console));

    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          browser->PostMessage(1, pp::Var(std::to_string(t) + ":" + std::to_string(i)));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));  // as a class's events come
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(test_support::WaitUntil([&] { return taken.Lines() == kThreads * kEach; })) << taken.Lines();
    // Long enough for the writer's thread to have stopped gathering; shorter changes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    browser->PostMessage(1, pp::Var("alone"));
    EXPECT_TRUE(test_support::WaitUntil([&] { return taken.Has("alone"); }));
    browser->PostMessage(1, pp::Var("behind"));
    EXPECT_TRUE(test_support::WaitUntil([&] { return taken.Has("behind"); }));

    browser.reset();
    if (on_pipe) {
      pipe.CloseWritingEnd();
      reader.join();
    } else {
      std::fclose(events);
    }
    std::fclose(console);
    std::istringstream lines(taken.bytes);
    std::string line;
    ExpectEachThreadsLinesInOrder(lines, kThreads, kEach);
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "alone");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "behind");
    EXPECT_FALSE(std::getline(lines, line)) << line;
  }
}

// Runs `posts` on a thread of its own while nobody reads the pipe of `read_end` and
// `write_end`; `posts` counts in `returned` each post that has returned. True when every
// post returned. A poster that waits for the page stops for good once the pipe is full; one
// that does not goes on, however slowly: the two are told apart by progress, not by the
// clock (a stopped poster is let go by draining the pipe). The pipe must still be full when
// the posts are over: what they posted outgrew it while nobody read.
bool ReturnsWithoutAReader(const std::function<void(std::atomic<int>&)>& posts, int read_end, int write_end) {
  std::atomic<int> returned(0);
  std::atomic<bool> done(false), full(false);
  std::thread poster([&] {
    posts(returned);
    pollfd entry{write_end, POLLOUT, 0};
    full = poll(&entry, 1, 0) == 0;
    done = true;
  });
  const bool progressing =
      test_support::WaitWhileProgressing([&] { return done.load(); }, [&] { return returned.load(); });
  char buffer[1 << 16];
  while (!done) {
    pollfd entry{read_end, POLLIN, 0};
    if (poll(&entry, 1, 100) > 0 && read(read_end, buffer, sizeof(buffer)) <= 0) break;
  }
  poster.join();
  EXPECT_TRUE(full) << "what was posted never outgrew the pipe: nothing could have waited";
  return progressing;
}

// The page reads again: every line the browser writes until it is gone. With `before`,
// the browser ends only once that text has been read (what its end may drop after its
// time is then already out, however slowly this machine reads).
std::vector<std::string> ReadToTheEnd(std::unique_ptr<host::StdioBrowser>& browser, Pipe& pipe,
                                      const std::string& before = std::string()) {
  std::mutex lock;
  std::string got;
  std::thread reader([&] {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(pipe.read_end, buffer, sizeof(buffer))) > 0) {
      std::lock_guard<std::mutex> guard(lock);
      got.append(buffer, static_cast<size_t>(n));
    }
  });
  if (!before.empty()) {
    EXPECT_TRUE(test_support::WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return got.find(before) != std::string::npos;
    })) << "never came: " << before;
  }
  browser.reset();  // its own description of the pipe goes with it
  pipe.CloseWritingEnd();
  reader.join();
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = got.find('\n', start)) != std::string::npos) {
    lines.push_back(got.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Picture(int id, int round) {
  return "{\"NC\":\"6\",\"ID\":\"" + std::to_string(id) + "\",\"Round\":\"" + std::to_string(round) +
         "\",\"Data\":\"" + std::string(50000, 'p') + "\"}";
}

pp::MessageKey PictureKey(int id) {
  pp::MessageKey key;
  key.about = static_cast<uint32_t>(id);
  key.replaceable = true;
  return key;
}

// A page that has stopped reading a pipe: posters go on at once, thumbnails wait one per
// session, and an answer posted behind them reaches the page ahead of them, once the page
// reads again.
TEST(HostStdioBrowser, OnAPipeNobodyReadsNoPosterWaitsAndAnswersOvertakeWaitingThumbnails) {
  Pipe events;
  std::FILE* console = std::tmpfile();
  ASSERT_NE(events.stream, nullptr);
  ASSERT_NE(console, nullptr);
  std::unique_ptr<host::StdioBrowser> browser(new host::StdioBrowser(events.stream, console));
  // A pipe that holds less than one picture: the page's pace hands it more than that at
  // first, so it is full while nobody reads, and a poster that waited for it would stop.
  ASSERT_EQ(fcntl(fileno(events.stream), F_SETPIPE_SZ, 4096), 4096);
  constexpr int kThreads = 4, kSessions = 50, kRounds = 20;
  const bool returned = ReturnsWithoutAReader(
      [&](std::atomic<int>& returned_posts) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
              for (int s = 0; s < kSessions; ++s) {
                const int id = 1000 * (t + 1) + s;
                browser->PostKeyedMessage(1, pp::Var(Picture(id, round)), PictureKey(id));
                ++returned_posts;
              }
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < 3; ++i) {
          browser->PostMessage(1, pp::Var("{\"NC\":\"20\",\"ID\":\"" + std::to_string(i) + "\"}"));
          ++returned_posts;
        }
      },
      events.read_end, fileno(events.stream));
  ASSERT_TRUE(returned) << "a poster waited for the page";

  const std::vector<std::string> lines = ReadToTheEnd(browser, events);
  std::fclose(console);

  // Only what the pipe held, and the write on its way, came before the answers.
  size_t first_answer = lines.size(), answers = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("{\"NC\":\"20\"", 0) != 0) continue;
    first_answer = std::min(first_answer, i);
    EXPECT_EQ(lines[i], "{\"NC\":\"20\",\"ID\":\"" + std::to_string(i - first_answer) + "\"}") << "in order";
    ++answers;
  }
  ASSERT_EQ(answers, 3u);
  const size_t pipe_holds = static_cast<size_t>(fcntl(events.read_end, F_GETPIPE_SZ)) / Picture(0, 0).size();
  EXPECT_LE(first_answer, pipe_holds + 4);
  // After them, every session's newest picture, once; none is lost, and nothing else.
  std::map<int, int> last_round;
  for (size_t i = first_answer + 3; i < lines.size(); ++i) {
    const size_t id_at = lines[i].find("\"ID\":\"") + 6, round_at = lines[i].find("\"Round\":\"") + 9;
    const int id = std::stoi(lines[i].substr(id_at)), round = std::stoi(lines[i].substr(round_at));
    EXPECT_EQ(last_round.count(id), 0u) << "two pictures of one session waited";
    last_round[id] = round;
    EXPECT_EQ(lines[i], Picture(id, round));
  }
  EXPECT_EQ(last_round.size(), static_cast<size_t>(kThreads * kSessions));
  for (const auto& session : last_round) EXPECT_EQ(session.second, kRounds - 1) << session.first;
}

// Standard error on a pipe that nobody reads: logging goes on at once; what does not fit
// is dropped and counted, and once the console is read again a line says how many.
TEST(HostStdioBrowser, TheConsoleNeverWaitsForItsReaderAndSaysWhatItDropped) {
  Pipe console;
  std::FILE* events = std::tmpfile();
  ASSERT_NE(console.stream, nullptr);
  ASSERT_NE(events, nullptr);
  std::unique_ptr<host::StdioBrowser> browser(new host::StdioBrowser(events, console.stream));
  constexpr int kLines = 20000;
  const std::string filler(100, 'x');
  const bool returned = ReturnsWithoutAReader(
      [&](std::atomic<int>& returned_posts) {
        for (int i = 0; i < kLines; ++i) {
          browser->Log(1, PP_LOGLEVEL_LOG, pp::Var(std::to_string(i) + " " + filler));
          ++returned_posts;
        }
      },
      console.read_end, fileno(console.stream));
  ASSERT_TRUE(returned) << "logging waited for standard error";

  const std::vector<std::string> lines = ReadToTheEnd(browser, console, "[WARNING] tutor_host: ");
  std::fclose(events);

  int next = 0, dropped = 0;
  for (const std::string& line : lines) {
    if (line.rfind("[WARNING] tutor_host: ", 0) == 0) {
      const int count = std::stoi(line.substr(22));
      EXPECT_EQ(line + "\n", host::ConsoleQueue::DroppedLine(static_cast<size_t>(count)));
      next += count;
      dropped += count;
      continue;
    }
    ASSERT_EQ(line, "[LOG] " + std::to_string(next) + " " + filler) << "missing or out of order, and not counted";
    ++next;
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GT(dropped, 0);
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
    if (test_support::WaitForChild(pid, &status, test_support::kGenerousWaitMs)) {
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
