#ifndef BENCH_ENGINE_PROCESS_H
#define BENCH_ENGINE_PROCESS_H

// What the benchmarks that drive the engine's host program as a black box
// share: child processes with piped standard input and output, the console as
// the page sees it (commands in, one event a line out), the fake students
// (bench/fake_students.cpp), and running the benchmark again in a network
// namespace with only the loopback up.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Student i of the fake students: 127.0.1.1 onwards, 250 a block; 127.0.0.x
// is left for the special ones.
inline std::string StudentAddress(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// ---- child processes ----

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error, when that is piped
};

// Starts `argv` with pipes on its standard input and output, standard error
// to `error_path`, or to a pipe of its own (`err`) when `pipe_error`; `soft`
// and `hard` (when above 0) become its open-file limit.
inline Child Spawn(const std::vector<std::string>& argv, rlim_t soft = 0, rlim_t hard = 0,
                   const char* error_path = "/dev/null", bool pipe_error = false) {
  int in[2], out[2], err[2] = {-1, -1};
  Child child;
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return child;
  if (pipe_error && pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return child;
  }
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (pipe_error) {
      dup2(err[1], 2);
    } else {
      int error = open(error_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error < 0) error = open("/dev/null", O_WRONLY);
      dup2(error, 2);
    }
    if (soft > 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      if (hard > 0) limit.rlim_max = hard;
      limit.rlim_cur = soft;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pipe_error) close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

inline void Stop(Child& child) {
  if (child.in >= 0) close(child.in);
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
  }
  if (child.out >= 0) close(child.out);
  if (child.err >= 0) close(child.err);
  child = Child();
}

// User plus system CPU time of a process so far.
inline double CpuSeconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char text[2048] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  text[n] = '\0';
  const char* after = std::strrchr(text, ')');  // the name may hold blanks
  if (after == nullptr) return 0;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 skipped, then 14 (utime) and 15 (stime).
  std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- a console as the page sees it: the engine's host, or the plain one ----

class Console {
 public:
  // Starts `program`; `soft`/`hard`/`error_path` as Spawn.
  bool Start(const char* program, rlim_t soft = 0, rlim_t hard = 0, const char* error_path = "/dev/null") {
    child_ = Spawn({program}, soft, hard, error_path);
    return Begin();
  }

  // Starts `program` with its standard error on a pipe that a thread of ours
  // reads as fast as it can, counting lines (see ConsoleLines).
  bool StartReadingConsole(const char* program) {
    child_ = Spawn({program}, 0, 0, nullptr, true);
    if (child_.pid <= 0 || child_.err < 0) {
      bench::Stop(child_);
      return false;
    }
    console_reader_ = std::thread([this, fd = child_.err] { ReadConsole(fd); });
    return Begin();
  }

  void Stop() {
    // The console reader ends at the end of its pipe, once the child has gone;
    // only then is its descriptor closed, so that it never reads another one.
    // The same for the events' reader and its pipe.
    const int err = child_.err;
    const int out = child_.out;
    child_.err = -1;
    child_.out = -1;
    bench::Stop(child_);
    if (reader_.joinable()) reader_.join();
    if (console_reader_.joinable()) console_reader_.join();
    if (err >= 0) close(err);
    if (out >= 0) close(out);
  }

  pid_t pid() const { return child_.pid; }

  void Send(const std::string& command) { SendLines(command + "\n"); }

  // Writes `lines` (each with its line end) as they are: one write for many
  // commands, so that the console takes them as fast as it can.
  void SendLines(const std::string& lines) {
    std::lock_guard<std::mutex> guard(write_);
    size_t at = 0;
    while (at < lines.size()) {
      const ssize_t put = write(child_.in, lines.data() + at, lines.size() - at);
      if (put <= 0) return;
      at += static_cast<size_t>(put);
    }
  }

  // Lines read so far from a console started by StartReadingConsole: all of
  // them, and the command echoes among them ("[LOG] ...").
  long long ConsoleLines() const { return console_lines_.load(); }
  long long EchoLines() const { return echo_lines_.load(); }
  // The warnings among them ("[WARNING] ..."), whole: there are few.
  std::vector<std::string> ConsoleWarnings() {
    std::lock_guard<std::mutex> guard(mutex_);
    return warnings_;
  }
  // When the last of them was read.
  Clock::time_point LastConsoleLine() const { return Clock::time_point(Clock::duration(last_console_line_.load())); }

  // Called for every event with its code, id, whole text and arrival time; on
  // the reader thread.
  std::function<void(int nc, int id, std::string_view text, Clock::time_point at)> on_event;

  // Ids in the order "connectClient" created them (NC 1 follows each at once).
  std::vector<int> Created() {
    std::lock_guard<std::mutex> guard(mutex_);
    return created_;
  }
  long long Count(int nc) {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_[nc];
  }
  // Waits until `done` holds or `limit` passes; false then.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  Clock::time_point last(int nc) {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_[nc];
  }

  // The page reads at most this many bytes a second from now on (0: as fast as it can).
  void SetReadRate(double bytes_per_second) {
    std::lock_guard<std::mutex> guard(mutex_);
    rate_ = bytes_per_second;
    rate_since_ = Clock::now();
    rate_bytes_ = 0;
  }
  // Every byte the page has read.
  long long BytesRead() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_read_;
  }

 private:
  // Reads the events and starts the engine.
  bool Begin() {
    if (child_.pid <= 0) return false;
    reader_ = std::thread([this, fd = child_.out] { Read(fd); });
    Send("start:0:{\"UserName\":\"teacher\",\"OperatorName\":\"Teacher\"}");
    return true;
  }

  // After `got` more bytes, the page waits as long as its reading rate asks.
  void Pace(size_t got) {
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      bytes_read_ += static_cast<long long>(got);
      if (rate_ <= 0) return;
      rate_bytes_ += static_cast<double>(got);
      until = rate_since_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate_bytes_ / rate_));
    }
    std::this_thread::sleep_until(until);
  }

  void Read(int fd) {
    std::vector<char> buffer(1 << 20);
    std::string partial;
    for (;;) {
      double rate;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        rate = rate_;
      }
      // A page that reads slowly takes little at a time.
      const size_t want = rate > 0 ? std::min<size_t>(buffer.size(), 16 << 10) : buffer.size();
      const ssize_t got = read(fd, buffer.data(), want);
      if (got <= 0) return;
      const Clock::time_point now = Clock::now();
      size_t at = 0;
      while (at < static_cast<size_t>(got)) {
        const char* end = static_cast<const char*>(std::memchr(buffer.data() + at, '\n', got - at));
        if (end == nullptr) {
          partial.append(buffer.data() + at, got - at);
          break;
        }
        const size_t length = static_cast<size_t>(end - (buffer.data() + at));
        if (partial.empty()) {
          Event(buffer.data() + at, length, now);
        } else {
          partial.append(buffer.data() + at, length);
          Event(partial.data(), partial.size(), now);
          partial.clear();
        }
        at += length + 1;
      }
      Pace(static_cast<size_t>(got));
    }
  }

  // {"NC":"6","ID":"65536",...
  void Event(const char* text, size_t length, Clock::time_point now) {
    if (length < 16 || std::strncmp(text, "{\"NC\":\"", 7) != 0) return;
    const int nc = std::atoi(text + 7);
    const char* id_at = static_cast<const char*>(std::memchr(text + 7, 'I', std::min<size_t>(length - 7, 16)));
    const int id = id_at != nullptr ? std::atoi(id_at + 5) : 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counts_[nc];
      last_[nc] = now;
      if (nc == 1) created_.push_back(id);
    }
    if (on_event) on_event(nc, id, std::string_view(text, length), now);
  }

  // Counts the lines of standard error. The start of each line is kept until
  // it tells an echo from a warning, and a warning whole.
  void ReadConsole(int fd) {
    static const char kEcho[] = "[LOG] ";
    static const char kWarning[] = "[WARNING] ";
    const size_t echo_length = sizeof(kEcho) - 1, warning_length = sizeof(kWarning) - 1;
    std::vector<char> buffer(1 << 20);
    std::string start;  // of the line being read
    for (;;) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got <= 0) return;
      long long lines = 0, echoes = 0;
      const char* at = buffer.data();
      const char* const end = at + got;
      while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* stop = newline != nullptr ? newline : end;
        const size_t length = static_cast<size_t>(stop - at);
        const size_t first = std::min(length, warning_length - std::min(warning_length, start.size()));
        start.append(at, first);
        if (start.compare(0, warning_length, kWarning) == 0) start.append(at + first, length - first);
        if (newline == nullptr) break;
        ++lines;
        if (start.compare(0, echo_length, kEcho) == 0) {
          ++echoes;
        } else if (start.compare(0, warning_length, kWarning) == 0) {
          std::lock_guard<std::mutex> guard(mutex_);
          warnings_.push_back(start);
        }
        start.clear();
        at = newline + 1;
      }
      if (lines > 0) last_console_line_ = Clock::now().time_since_epoch().count();
      echo_lines_ += echoes;
      console_lines_ += lines;
    }
  }

  Child child_;
  std::thread reader_;
  std::thread console_reader_;
  std::atomic<long long> console_lines_{0};
  std::atomic<long long> echo_lines_{0};
  std::atomic<Clock::rep> last_console_line_{0};
  std::vector<std::string> warnings_;
  std::mutex write_;
  std::mutex mutex_;
  std::map<int, long long> counts_;
  std::map<int, Clock::time_point> last_;
  std::vector<int> created_;
  double rate_ = 0;
  Clock::time_point rate_since_;
  double rate_bytes_ = 0;
  long long bytes_read_ = 0;
};

// The fake students (bench/fake_students.cpp) with these arguments after the
// program; ready once they listen.
class Students {
 public:
  bool Start(const std::vector<std::string>& argv) {
    child_ = Spawn(argv);
    char line[64] = {};
    pollfd entry{child_.out, POLLIN, 0};
    if (child_.pid <= 0 || poll(&entry, 1, 10000) != 1) return false;
    const ssize_t got = read(child_.out, line, sizeof(line) - 1);
    return got > 0 && std::strncmp(line, "ready", 5) == 0;
  }
  void Stop() { bench::Stop(child_); }

 private:
  Child child_;
};

// ---- a network namespace of its own ----

inline const char kInsideVariable[] = "KORVATH_BENCH_LOOPBACK_NETNS";

inline bool InLoopbackNamespace() { return std::getenv(kInsideVariable) != nullptr; }

// Runs this program again in a network namespace with only the loopback up;
// returns only when that cannot be done.
inline int RunInLoopbackNamespace(int argc, char** argv, const char* name) {
  std::vector<std::string> args = {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  setenv(kInsideVariable, "1", 1);
  std::vector<char*> raw;
  for (std::string& arg : args) raw.push_back(&arg[0]);
  raw.push_back(nullptr);
  execvp("unshare", raw.data());
  std::fprintf(stderr, "%s: no network namespace can be made here (unshare -n)\n", name);
  return 1;
}

}  // namespace bench

#endif  // BENCH_ENGINE_PROCESS_H
