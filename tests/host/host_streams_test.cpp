// The host's two streams when their readers fail it: a reader that goes away, one that
// reads slowly (at the end, or while pictures keep coming), and a stream that can only be
// written by waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/console_queue.h"
#include "host/line_writer.h"
#include "host/output_descriptor.h"
#include "host/stdio_browser.h"
#include "host_pipe.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using host_test::Pipe;
// A reader that goes away must not kill the test: the process ignores SIGPIPE meanwhile,
// as the host program does.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() { previous_ = signal(SIGPIPE, SIG_IGN); }
  ~IgnoredSigpipe() { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_;
};

// Opens descriptors under another user's file system identity for as long as it lives, on
// this thread only: a pipe the test made cannot be opened again through /proc then, as for
// a host run as another user than the one that made its pipes. Needs root.
class OtherUsersFiles {
 public:
  static constexpr uid_t kNobody = 65534;
  OtherUsersFiles() : previous_(static_cast<uid_t>(setfsuid(kNobody))) {}
  ~OtherUsersFiles() { setfsuid(previous_); }

 private:
  const uid_t previous_;
};

typedef host::LineWriter<host::ConsoleQueue> ConsoleWriter;

// A reader that takes `bytes` every `everyMs` until stopped: it keeps a writer going while
// taking only a little at a time.
class SlowReader {
 public:
  SlowReader(int fd, size_t bytes, int everyMs) : thread_([=] {
      std::vector<char> buffer(bytes);
      while (!stop_.load()) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 0) > 0) {
          const ssize_t got = read(fd, buffer.data(), buffer.size());
          if (got <= 0) return;
          read_ += static_cast<size_t>(got);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
      }
    }) {}
  ~SlowReader() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // The bytes read so far.
  size_t taken() const { return read_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> read_{0};
  std::thread thread_;
};

struct EndCase {
  const char* name;
  bool reopened;      // false: the pipe cannot be opened again, so it is written by waiting
  size_t read_bytes;  // 0: nobody reads
};

// However standard error is read at the end (not at all, or a little now and then, which
// keeps a pipe from ever staying full for long), and even where it can only be written by
// waiting, the end drops what it has not taken within its time instead of waiting on.
TEST(HostConsoleEnd, EndsWithinItsTimeFromTheEndWhateverTheReaderDoes) {
  const EndCase cases[] = {
      {"nobody reads", true, 0},
      {"4 KiB every 150 ms", true, 4096},
      {"written by waiting, nobody reads", false, 0},
      {"written by waiting, 4 KiB every 150 ms", false, 4096},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe console;
    ASSERT_NE(console.stream, nullptr);
    std::unique_ptr<ConsoleWriter> writer;
    if (c.reopened) {
      writer.reset(new ConsoleWriter(console.stream));
    } else {
      if (geteuid() != 0) GTEST_SKIP() << "only root can write as another user";
      OtherUsersFiles other;
      if (host::OutputDescriptor(console.stream).nowait()) GTEST_SKIP() << "the pipe opens again as another user here";
      writer.reset(new ConsoleWriter(console.stream));
    }
    // Far more than the pipe holds, and all of it kept (it fits in the queue alone): what
    // waits in the writer would take the slow reader tens of seconds.
    const std::string filler(100, 'x');
    size_t posted = 0;
    for (int i = 0;; ++i) {
      const std::string line = std::to_string(i) + " " + filler;
      if (posted + line.size() + 1 > host::ConsoleQueue::kMaxBytes) break;
      writer->Post(line, host::ConsoleQueue::Key());
      posted += line.size() + 1;
    }

    std::unique_ptr<SlowReader> reader;
    if (c.read_bytes > 0) reader.reset(new SlowReader(console.read_end, c.read_bytes, 150));
    // What the reader had taken when the end returned; the end waits for nothing else.
    std::atomic<bool> ended(false);
    size_t read_at_end = 0;
    std::thread end([&] {
      writer->Finish();
      read_at_end = reader ? reader->taken() : 0;
      ended = true;
    });
    // An end that waits for its reader never comes while nobody reads, and comes only once
    // everything is read when the reader reads slowly.
    const bool came = test_support::WaitUntil([&] { return ended.load(); });
    // Such an end is let through here at last, so that the test ends.
    char buffer[1 << 16];
    while (!ended.load()) {
      pollfd entry{console.read_end, POLLIN, 0};
      if (poll(&entry, 1, 10) > 0 && read(console.read_end, buffer, sizeof(buffer)) <= 0) break;
    }
    end.join();
    if (reader) reader->Stop();
    const size_t read_in_all = reader ? reader->taken() : 0;
    EXPECT_TRUE(came) << "the end waited for standard error";
    if (!came) continue;
    EXPECT_LT(read_at_end, posted) << "the end waited for the reader to take everything";

    // A write left waiting for the reader ends once the reader reads, and lets go of the
    // stream: nothing holds the pipe open any more. What the stream had not taken when the
    // end's time was up is dropped, not written later however long it is read.
    writer.reset();
    console.CloseWritingEnd();
    size_t drained = 0;
    EXPECT_TRUE(console.DrainToTheEnd(test_support::kGenerousWaitMs, &drained)) << "the writer kept the stream";
    EXPECT_LT(read_in_all + drained, posted) << "the end's time counted again at every stall: nothing was dropped";
  }
}

struct FailCase {
  const char* name;
  bool events_fail;  // else the console's
  bool leaves_unread;  // the reader goes with lines in the pipe it never takes
};

// A stream whose reader goes away is dropped for good, at once: posting goes on without a
// wait, nothing waits for it (the page does not count as behind), nothing is written to it
// even once it has a reader again, and the other stream gets every line.
TEST(HostStreamFailure, AStreamWhoseReaderGoesAwayIsDroppedForGoodAndTheOtherGoesOn) {
  IgnoredSigpipe ignored;
  const FailCase cases[] = {
      {"events", true, false}, {"events, left unread", true, true}, {"console", false, false}};
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A named pipe takes a new reader after the first has gone, as an unnamed one cannot.
    char dir[] = "/tmp/tutor_host_streams_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::FILE* failing = std::fopen(fifo.c_str(), "we");
    std::FILE* other = std::tmpfile();
    ASSERT_NE(failing, nullptr);
    ASSERT_NE(other, nullptr);
    std::unique_ptr<host::StdioBrowser> browser(
        c.events_fail ? new host::StdioBrowser(failing, other) : new host::StdioBrowser(other, failing));
    int posted = 0;
    auto post = [&](int lines, size_t size) {
      const std::string filler(size, 'p');
      for (int i = 0; i < lines; ++i, ++posted) {
        const std::string text = "{\"NC\":\"23\",\"N\":\"" + std::to_string(posted) + "\",\"Data\":\"" + filler + "\"}";
        browser->PostMessage(1, pp::Var(text));
        browser->Log(1, PP_LOGLEVEL_LOG, pp::Var(text));
      }
    };

    post(1, 10);
    char first[64] = {};
    ASSERT_TRUE(test_support::WaitUntil([&] { return read(reader, first, sizeof(first) - 1) > 0; }));
    if (c.leaves_unread) {
      post(3, 60000);
      int held = 0;
      ASSERT_TRUE(test_support::WaitUntil([&] { return ioctl(reader, FIONREAD, &held) == 0 && held > 0; }));
    }
    const int before_close = posted;
    close(reader);
    if (c.leaves_unread) {
      // What waited for the reader is let go, though the pipe still holds what it was handed.
      EXPECT_TRUE(test_support::WaitUntil(
          [&] { return browser->WithEvents([](host::EventQueue& queue) { return queue.Empty(); }); }));
    }
    // Far more than the pipe holds, and than a page may let wait before it counts as behind.
    post(100, 60000);
    EXPECT_FALSE(browser->FallingBehind(1)) << "what nobody will read waits";

    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    post(50, 10);
    browser.reset();
    std::fclose(failing);
    std::string late;
    char buffer[4096];
    ssize_t got;
    while ((got = read(reader, buffer, sizeof(buffer))) > 0) late.append(buffer, static_cast<size_t>(got));
    // The named pipe keeps what its first reader left unread, and nothing more.
    for (size_t at = 0; at < late.size();) {
      const size_t end = std::min(late.find('\n', at), late.size());
      const size_t n_at = late.find("\"N\":\"", at);
      ASSERT_LT(n_at, end) << late.substr(at, 200);
      EXPECT_LT(std::atoi(late.c_str() + n_at + 5), before_close) << "the failed stream was written again";
      at = end + 1;
    }
    if (!c.leaves_unread) {
      EXPECT_EQ(late.size(), 0u) << late.substr(0, 200);
    }
    close(reader);
    unlink(fifo.c_str());
    rmdir(dir);

    // The other stream has every line, in order.
    std::fflush(other);
    std::rewind(other);
    int next = 0;
    char line[70000];
    while (std::fgets(line, sizeof(line), other) != nullptr) {
      const std::string text(line);
      const std::string number = "\"N\":\"" + std::to_string(next) + "\"";
      ASSERT_NE(text.find(number), std::string::npos) << "missing or out of order: " << next;
      ++next;
    }
    EXPECT_EQ(next, posted);
    std::fclose(other);
  }
}

// How much the system lets a user's pipe hold at most; 0 when it does not say.
int MostAPipeMayHold() {
  std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re");
  int bytes = 0;
  if (limit != nullptr) {
    if (std::fscanf(limit, "%d", &bytes) != 1) bytes = 0;
    std::fclose(limit);
  }
  return bytes;
}

// The events' pipe holds many pictures, so that the host does not wait for its reader
// picture by picture; the console's pipe, whose lines are dropped beyond a bound while
// nobody reads them, keeps its size; a pipe that already holds more is not narrowed. The
// lines are written whole either way.
TEST(HostEventStream, ItsPipeIsWidenedToHoldManyPicturesAndTheConsolesIsLeftAsItIs) {
  const int wanted = host::StdioBrowser::kEventPipeBytes;
  const int most = MostAPipeMayHold();
  if (geteuid() != 0 && most < wanted) GTEST_SKIP() << "this system lets a pipe hold at most " << most;
  struct Case {
    const char* name;
    int events_before;  // what the events' pipe is made to hold first; 0: as made
    int events_after;   // what it holds then
  } cases[] = {
      {"a pipe as made", 0, wanted},
      {"a pipe that holds more already", 2 * wanted, 2 * wanted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe events, console;
    ASSERT_NE(events.stream, nullptr);
    ASSERT_NE(console.stream, nullptr);
    const int console_before = fcntl(fileno(console.stream), F_GETPIPE_SZ);
    if (c.events_before > 0 && fcntl(fileno(events.stream), F_SETPIPE_SZ, c.events_before) < 0) {
      ASSERT_LT(most, c.events_before) << "only a pipe beyond what this system allows may be refused";
      continue;
    }
    std::unique_ptr<host::StdioBrowser> browser(new host::StdioBrowser(events.stream, console.stream));
    EXPECT_EQ(fcntl(fileno(events.stream), F_GETPIPE_SZ), c.events_after);
    EXPECT_EQ(fcntl(fileno(console.stream), F_GETPIPE_SZ), console_before);
    std::vector<std::string> posted;
    for (int i = 0; i < 30; ++i) {
      const std::string filler(50000, 'p');
      posted.push_back("{\"NC\":\"23\",\"N\":\"" + std::to_string(i) + "\",\"Data\":\"" + filler + "\"}");
      browser->PostMessage(1, pp::Var(posted.back()));
    }
    std::thread finish([&] {
      browser.reset();
      events.CloseWritingEnd();
    });
    const std::vector<std::string> lines = events.ReadAll();
    finish.join();
    EXPECT_TRUE(lines == posted) << lines.size() << " lines of " << posted.size();
  }

  // A stream that is no pipe is left as it is.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host::WidenPipe(file, wanted), file);
  std::fclose(file);
}

// A page that reads 2 MB/s while its students' pictures keep coming far faster: an answer
// waits behind what the page reads in a short while, not behind what its pipe holds.
TEST(HostEventStream, AnAnswerWaitsBehindLittleOfThePicturesOfAPageThatReadsSlowly) {
  Pipe events;
  std::FILE* console = std::tmpfile();
  ASSERT_NE(events.stream, nullptr);
  ASSERT_NE(console, nullptr);
  std::unique_ptr<host::StdioBrowser> browser(new host::StdioBrowser(events.stream, console));

  // The page: 16 KiB, then 8 ms, until told to read fast (for the end, which writes out
  // whatever waits); where each answer began, and the most its pipe held until then.
  std::atomic<bool> fast(false);
  std::atomic<size_t> read_bytes(0), most_held(0);
  std::atomic<size_t> pictures(0);
  std::mutex lock;
  std::vector<size_t> answer_at;
  std::thread page([&] {
    std::string partial;
    size_t line_at = 0;
    std::vector<char> buffer(16u << 10);
    for (;;) {
      int held = 0;
      if (!fast.load() && read_bytes.load() > (1u << 20) && ioctl(events.read_end, FIONREAD, &held) == 0) {
        most_held = std::max(most_held.load(), static_cast<size_t>(held));
      }
      const ssize_t got = read(events.read_end, buffer.data(), buffer.size());
      if (got <= 0) return;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[static_cast<size_t>(i)] != '\n') {
          if (partial.size() < 32) partial += buffer[static_cast<size_t>(i)];
          continue;
        }
        if (partial.rfind("{\"NC\":\"20\",", 0) == 0) {
          std::lock_guard<std::mutex> guard(lock);
          answer_at.push_back(line_at);
        } else if (partial.rfind("{\"NC\":\"6\",", 0) == 0) {
          ++pictures;
        }
        partial.clear();
        line_at = read_bytes.load() + static_cast<size_t>(i) + 1;
      }
      read_bytes += static_cast<size_t>(got);
      if (!fast.load()) std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  });

  // Twenty students, a picture of 50 KB every 2 ms in all.
  std::atomic<bool> stop(false);
  std::thread students([&] {
    const std::string filler(50000, 'A');
    for (int i = 0; !stop.load(); ++i) {
      const uint32_t id = 65536 + static_cast<uint32_t>(i % 20);
      pp::MessageKey key;
      key.about = id;
      key.replaceable = true;
      browser->PostKeyedMessage(1, pp::Var("{\"NC\":\"6\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"" + filler + "\"}"),
                                key);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  bool answered = test_support::WaitUntil([&] { return read_bytes.load() > (1u << 20); });
  size_t most_ahead = 0;
  for (size_t k = 0; k < 5 && answered; ++k) {
    const size_t before = read_bytes.load();
    browser->PostMessage(1, pp::Var("{\"NC\":\"20\",\"ID\":\"" + std::to_string(k + 1) + "\"}"));
    answered = test_support::WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return answer_at.size() > k;
    });
    std::lock_guard<std::mutex> guard(lock);
    if (answered) most_ahead = std::max(most_ahead, answer_at[k] - std::min(answer_at[k], before));
  }
  stop = true;
  students.join();
  fast = true;
  browser.reset();
  events.CloseWritingEnd();
  page.join();
  std::fclose(console);

  ASSERT_TRUE(answered);
  EXPECT_GT(pictures.load(), 20u) << "the page got no pictures";
  // The pipe alone holds 1 MiB.
  EXPECT_LT(most_ahead, 256u << 10) << "what came before an answer";
  EXPECT_LT(most_held.load(), 256u << 10) << "what the pipe held";
}

// The host program with each of its standard streams on a pipe the test holds.
class HostWithPipes {
 public:
  // Started as the test's own user, or as `uid` (from root).
  explicit HostWithPipes(uid_t uid = 0) {
    if (output_.stream == nullptr || errors_.stream == nullptr) return;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    input_fd_ = in[1];
    const std::string program = KORVATH_HOST_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int out = fileno(output_.stream), err = fileno(errors_.stream);
    if (uid == 0) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out, 1);
      posix_spawn_file_actions_adddup2(&actions, err, 2);
      if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
    } else {
      pid_ = fork();
      if (pid_ == 0) {
        // Only what may run between fork and exec.
        if (dup2(in[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
            setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
          _exit(kNotStarted);
        }
        execve(program.c_str(), argv, environ);
        _exit(kNotStarted);
      }
    }
    close(in[0]);
    // The host's ends are its own now.
    output_.CloseWritingEnd();
    errors_.CloseWritingEnd();
  }
  ~HostWithPipes() {
    CloseInput();
    if (pid_ > 0) {
      int status;
      test_support::WaitForChild(pid_, &status, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  Pipe& output() { return output_; }
  Pipe& errors() { return errors_; }

  // False when the host no longer reads.
  bool Send(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t put = write(input_fd_, text.data() + at, text.size() - at);
      if (put <= 0) return false;
      at += static_cast<size_t>(put);
    }
    return true;
  }
  void CloseInput() {
    if (input_fd_ >= 0) close(input_fd_);
    input_fd_ = -1;
  }

  // How the host ended: its exit code, 128 + a signal's number, or -1 when it has not
  // ended within the wait (it is then killed).
  int Ended(int limitMs) {
    int status = 0;
    const bool ended = test_support::WaitForChild(pid_, &status, limitMs);
    pid_ = -1;
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The exit code of a child that could not become the host.
  static constexpr int kNotStarted = 125;

 private:
  Pipe output_;
  Pipe errors_;
  int input_fd_ = -1;
  pid_t pid_ = -1;
};

// Waits until `fd` has something to read.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, test_support::kGenerousWaitMs) > 0;
}

std::string Commands(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "createChat:0:x\n";
  return text;
}

struct ClosedCase {
  const char* name;
  bool output_closes;  // else standard error's reader
};

// The reader of one stream closes its end while the class goes on: the host is not killed,
// goes on taking commands (the other stream has them all), and ends at the end of input.
TEST(HostProgramStreams, AReaderThatClosesItsEndEndsNothing) {
  IgnoredSigpipe ignored;  // for the host's standard input, should the host die
  const ClosedCase cases[] = {{"standard output", true}, {"standard error", false}};
  constexpr int kBefore = 50, kAfter = 2000;
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostWithPipes host;
    ASSERT_TRUE(host.started());
    Pipe& closing = c.output_closes ? host.output() : host.errors();
    Pipe& kept = c.output_closes ? host.errors() : host.output();
    std::vector<std::string> lines;
    std::thread read_kept([&] { lines = kept.ReadAll(); });

    const bool wrote = host.Send("start:0:{}\n" + Commands(kBefore)) && Readable(closing.read_end);
    closing.CloseReadingEnd();
    const bool sent = wrote && host.Send(Commands(kAfter));
    host.CloseInput();
    const int code = host.Ended(test_support::kGenerousWaitMs);
    read_kept.join();
    EXPECT_TRUE(wrote) << "nothing came on the stream before its reader closed";
    EXPECT_TRUE(sent) << "the host stopped reading commands";
    EXPECT_EQ(code, 0) << "128 and more: killed by that signal; -1: it did not end";

    std::set<std::string> chats;
    int echoes = 0;
    for (const std::string& line : lines) {
      if (line == "[LOG] createChat:0:x") ++echoes;
      if (line.rfind("{\"NC\":\"20\",\"ID\":\"", 0) == 0) chats.insert(line);
    }
    if (c.output_closes) {
      EXPECT_EQ(echoes, kBefore + kAfter);
    } else {
      EXPECT_EQ(chats.size(), static_cast<size_t>(kBefore + kAfter));
    }
  }
}

// Run as another user than the one that made its pipes, the host can write standard error
// only by waiting; nobody reads it, and the host still ends at the end of input.
TEST(HostProgramStreams, EndsWhenStandardErrorCanOnlyBeWrittenByWaitingAndNobodyReadsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can start the host as another user";
  IgnoredSigpipe ignored;
  HostWithPipes host(OtherUsersFiles::kNobody);
  ASSERT_TRUE(host.started());
  std::vector<std::string> events;
  std::thread read_events([&] { events = host.output().ReadAll(); });
  // Far more echo than the pipe holds.
  const std::string filler(200, 'x');
  std::string commands = "start:0:{}\n";
  for (int i = 0; i < 2000; ++i) commands += "createChat:0:" + filler + "\n";
  const bool sent = host.Send(commands);
  host.CloseInput();
  const int code = host.Ended(test_support::kGenerousWaitMs);
  read_events.join();
  if (code == HostWithPipes::kNotStarted) GTEST_SKIP() << "the host program cannot be run as another user here";
  EXPECT_TRUE(sent);
  EXPECT_EQ(code, 0) << "-1: the end waited for standard error";
  EXPECT_EQ(events.size(), 2000u) << "every chat's event";
}

}  // namespace
