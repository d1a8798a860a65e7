// The engine under a class, against a plain console on the same load. The
// engine's host program (commands in, events out), the plain console
// (bench/reference_console.cpp, the same commands and thumbnail events) and
// the fake student agent (bench/fake_students.cpp) are processes of their
// own, in a network namespace with only the loopback up (the program runs
// itself again there). Students are loopback addresses 127.0.x.y on one
// port; each sends a 160 x 120 16-bit thumbnail a second once asked.
//
//   transport_bench [compare|connect|stall|all] [rounds]
//   transport_bench slowpage [rounds [N]]
//   transport_bench streaming [rounds [N]]
//   transport_bench console [rounds [M]]
//   transport_bench hold N SECONDS [engine|reference]
//
// compare: N = 1000 and 4000 students, rounds of the engine and the plain
//   console in turn (engine, plain, engine, plain...): over a window, the
//   thumbnail events a second at the page, CPU time and system calls per
//   event of each, and the engine's over the plain console's, pair by pair.
// connect: rounds of the engine connecting 1000, 2000 and 4000 students:
//   the time until all are connected, and its ratio to that of 1000; then
//   1000 students under a soft open-file limit of 1024 (raised by the host),
//   and under a hard one too.
// stall: 200 students streaming; after 3 s, 8 students whose machines do not
//   answer (connects to a listener whose accept queue is full) and 1 that
//   stops reading while the page sends it megabytes join. Second by second:
//   the share of the others' thumbnails that reached the page, and of the
//   page commands (IsSessionChatting, answered through a connection thread,
//   one every 50 ms) answered within 100 ms.
// slowpage: N students (40 by default) sending ten thumbnails a second each,
//   under a page that reads at full speed for 3 s to learn how much arrives,
//   then at half that rate; after 10 s it closes every session and makes a
//   chat. Per round: the time from the chat's command to its event (NC 20),
//   the events about the closed sessions the page reads after it, the age of
//   the thumbnails the page read while behind (from the student's send to
//   the page's read) and the host's most resident memory. With
//   TRANSPORT_BENCH_BEFORE naming another build's host program, its rounds and
//   the engine's alternate.
// streaming: N students (200 by default) sending a thumbnail a second each,
//   about 10 MB/s of events, under a page that reads 2 MB/s from before the
//   thumbnails are asked for. After 10 s, for 30 s, the page sends a command
//   every 100 ms (createChat, and closeChat once answered, so that chats do
//   not pile up). Per round: the answer times (median, 99%, max; a command
//   not answered within 10 s after the window counts as never answered), the
//   fewest and the median of the thumbnails one student got to the page in
//   the window and the longest a student went without one, the age of the
//   thumbnails read (median, 95%, max), the page's reading rate achieved and
//   the host's most resident memory. With TRANSPORT_BENCH_BEFORE, its rounds
//   and the engine's alternate, and the summary gives the ratios of the
//   medians.
// console: M commands that post nothing (500000 by default), written as fast
//   as the host takes them, with its standard error on a pipe read as fast as
//   it comes, until every echo ("[LOG] ...") has arrived. Per round: the
//   host's CPU time per command, the wall time, and system calls per command
//   (over the same again under perf, when perf is there); echoes that never
//   came, and those the host says it dropped. With TRANSPORT_BENCH_BEFORE, as
//   streaming, with ratios round by round.
// hold: N students streaming for SECONDS under one console, whose process
//   id is printed, for a profiler to attach to.
// TRANSPORT_BENCH_HOST names another build's host program to run as the
// engine.
//
// Not run by CI. Figures go to standard output.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/engine_process.h"

namespace {

using bench::Clock;
using bench::Console;
using bench::CpuSeconds;
using bench::Seconds;
using bench::StudentAddress;
using bench::Students;

const int kStudentPort = 5405;
const int kUnansweringPort = 5406;
const char kFrozenAddress[] = "127.0.0.253";
const char kUnansweringAddress[] = "127.0.0.254";

// The engine's host program: this build's, or another build's named by
// TRANSPORT_BENCH_HOST (to measure two builds on the same load).
const char* EngineProgram() {
  const char* other = std::getenv("TRANSPORT_BENCH_HOST");
  return other != nullptr && other[0] != '\0' ? other : KORVATH_HOST_PROGRAM;
}

// System calls the process makes in `seconds` (counted by perf), or -1.
long long CountSyscalls(pid_t pid, int seconds) {
  char out[] = "/tmp/transport_bench_perfXXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return -1;
  const pid_t perf = fork();
  if (perf == 0) {
    dup2(fd, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const std::string target = std::to_string(pid), window = std::to_string(seconds);
    execlp("perf", "perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-p", target.c_str(), "--", "sleep",
           window.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(perf, &status, 0);
  long long count = -1;
  FILE* file = fdopen(fd, "r");
  std::rewind(file);
  char line[512];
  while (std::fgets(line, sizeof(line), file)) {
    if (std::strstr(line, "raw_syscalls:sys_enter")) count = std::atoll(line);
  }
  std::fclose(file);
  unlink(out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

// A listener whose accept queue is full: connects to it get no answer, as
// to a machine that is off.
class Unanswering {
 public:
  Unanswering() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, kUnansweringAddress, &address.sin_addr);
    address.sin_port = htons(kUnansweringPort);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listen_, 0);  // one queued connection fills it
    connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~Unanswering() {
    close(filler_);
    close(listen_);
  }

 private:
  int listen_ = -1;
  int filler_ = -1;
};

bool StartStudents(Students& students) {
  return students.Start(
      {KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--frozen", kFrozenAddress});
}

// ---- scenarios ----

// Connects n students; the ids, or fewer when not all connected in time.
std::vector<int> ConnectClass(Console& console, int n, double* seconds) {
  const long long before = console.Count(4);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < n; ++i) console.Send("connectClient:" + StudentAddress(i) + ":" + std::to_string(kStudentPort));
  const bool all = console.WaitFor([&] { return console.Count(4) - before >= n || console.Count(3) > 0; },
                                   std::chrono::seconds(120));
  *seconds = Seconds(console.last(4) - start);
  std::vector<int> ids = console.Created();
  if (!all) std::printf("  only %lld of %d connected (%lld failed)\n", console.Count(4) - before, n, console.Count(3));
  return ids;
}

void AskThumbnails(Console& console, const std::vector<int>& ids) {
  for (int id : ids) console.Send("setThumbnail:" + std::to_string(id) + ":160:120:1000");
}

// What one console did over a window of a class streaming.
struct Window {
  double events_per_second = 0;
  double cpu_share = 0;       // of one core
  double cpu_ms_per_event = 0;
  double syscalls_per_event = -1;  // -1: not counted
};

// CPU time is taken over a first window with nothing attached to the console;
// system calls over a second one, counted by perf, whose tracing costs the
// console CPU time of its own.
Window Measure(Console& console, int seconds) {
  Window w;
  long long events_before = console.Count(6);
  const double cpu_before = CpuSeconds(console.pid());
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = Seconds(Clock::now() - start);
  const long long events = console.Count(6) - events_before;
  const double cpu = CpuSeconds(console.pid()) - cpu_before;
  w.events_per_second = events / elapsed;
  w.cpu_share = cpu / elapsed;
  if (events > 0) w.cpu_ms_per_event = 1000.0 * cpu / events;
  events_before = console.Count(6);
  start = Clock::now();
  const long long syscalls = CountSyscalls(console.pid(), std::max(1, seconds / 2));
  const long long counted = console.Count(6) - events_before;
  if (syscalls >= 0 && counted > 0) w.syscalls_per_event = static_cast<double>(syscalls) / counted;
  return w;
}

// n students streaming under `program`, measured over a window once all stream.
bool StreamRun(const char* program, int n, int window, Window* w) {
  Students students;
  Console console;
  if (!StartStudents(students) || !console.Start(program)) return false;
  double connect_seconds = 0;
  AskThumbnails(console, ConnectClass(console, n, &connect_seconds));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every student streams by now
  *w = Measure(console, window);
  console.Stop();
  students.Stop();
  return true;
}

struct Range {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  std::string Text(const char* format) const {
    if (values.empty()) return "-";
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    char text[128];
    const std::string low = Format(format, sorted.front()), high = Format(format, sorted.back()),
                      median = Format(format, sorted[sorted.size() / 2]);
    std::snprintf(text, sizeof(text), "%s to %s (median %s)", low.c_str(), high.c_str(), median.c_str());
    return text;
  }
  static std::string Format(const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof(text), format, v);
    return text;
  }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// `a` over `b` as "1.23x", or "-" when that is no number.
std::string RatioText(double a, double b) {
  if (!(b > 0) || !std::isfinite(a) || !std::isfinite(b)) return "-";
  return Range::Format("%.2fx", a / b);
}

void PrintWindow(const char* who, int round, const Window& w) {
  std::printf("  %-9s round %d: %6.0f events/s, CPU %5.1f%% of a core, %.4f ms per event, %.2f system calls per event\n",
              who, round, w.events_per_second, 100.0 * w.cpu_share, w.cpu_ms_per_event, w.syscalls_per_event);
  std::fflush(stdout);
}

void CompareScenario(int rounds) {
  const int window = 10;
  for (int n : {1000, 4000}) {
    std::printf("compare: %d students, one thumbnail a second each; the engine and the plain console in turn\n", n);
    Range engine_events, plain_events, engine_cpu, plain_cpu, cpu_ratio, engine_calls, plain_calls, calls_ratio;
    for (int round = 1; round <= rounds; ++round) {
      Window e, p;
      if (!StreamRun(EngineProgram(), n, window, &e) || !StreamRun(KORVATH_REFERENCE_CONSOLE, n, window, &p)) {
        std::printf("  could not start\n");
        return;
      }
      PrintWindow("engine", round, e);
      PrintWindow("plain", round, p);
      engine_events.Add(e.events_per_second);
      plain_events.Add(p.events_per_second);
      engine_cpu.Add(e.cpu_ms_per_event);
      plain_cpu.Add(p.cpu_ms_per_event);
      if (p.cpu_ms_per_event > 0) cpu_ratio.Add(e.cpu_ms_per_event / p.cpu_ms_per_event);
      if (e.syscalls_per_event >= 0) engine_calls.Add(e.syscalls_per_event);
      if (p.syscalls_per_event >= 0) plain_calls.Add(p.syscalls_per_event);
      if (e.syscalls_per_event >= 0 && p.syscalls_per_event > 0) {
        calls_ratio.Add(e.syscalls_per_event / p.syscalls_per_event);
      }
    }
    std::printf("  events/s delivered of %d sent: engine %s; plain %s\n", n, engine_events.Text("%.0f").c_str(),
                plain_events.Text("%.0f").c_str());
    std::printf("  CPU ms per event: engine %s; plain %s; engine / plain %s\n", engine_cpu.Text("%.4f").c_str(),
                plain_cpu.Text("%.4f").c_str(), cpu_ratio.Text("%.2fx").c_str());
    std::printf("  system calls per event: engine %s; plain %s; engine / plain %s\n", engine_calls.Text("%.2f").c_str(),
                plain_calls.Text("%.2f").c_str(), calls_ratio.Text("%.2fx").c_str());
    std::fflush(stdout);
  }
}

// The time for the engine to connect n students.
double ConnectTime(int n, rlim_t soft = 0, rlim_t hard = 0, long long* connected = nullptr) {
  Students students;
  Console console;
  if (!StartStudents(students) || !console.Start(EngineProgram(), soft, hard)) return -1;
  double seconds = -1;
  ConnectClass(console, n, &seconds);
  if (connected != nullptr) *connected = console.Count(4);
  console.Stop();
  students.Stop();
  return seconds;
}

void ConnectScenario(int rounds) {
  std::printf("connect: the engine connecting N students, N in turn\n");
  Range times[3], ratios[2];
  const int sizes[3] = {1000, 2000, 4000};
  for (int round = 1; round <= rounds; ++round) {
    double t[3];
    for (int i = 0; i < 3; ++i) t[i] = times[i].values.emplace_back(ConnectTime(sizes[i]));
    std::printf("  round %d: 1000 in %.3f s, 2000 in %.3f s (%.2fx), 4000 in %.3f s (%.2fx)\n", round, t[0], t[1],
                t[1] / t[0], t[2], t[2] / t[0]);
    std::fflush(stdout);
    ratios[0].Add(t[1] / t[0]);
    ratios[1].Add(t[2] / t[0]);
  }
  for (int i = 0; i < 3; ++i) std::printf("  %d students: %s s\n", sizes[i], times[i].Text("%.3f").c_str());
  std::printf("  2000 / 1000: %s; 4000 / 1000: %s\n", ratios[0].Text("%.2fx").c_str(), ratios[1].Text("%.2fx").c_str());
  for (rlim_t hard : {rlim_t{0}, rlim_t{1024}}) {
    long long connected = 0;
    const double seconds = ConnectTime(1000, 1024, hard, &connected);
    std::printf("  1000 students under a soft%s limit of 1024 open files: %lld connected in %.3f s\n",
                hard > 0 ? " and hard" : "", connected, seconds);
  }
  std::fflush(stdout);
}

void StallScenario() {
  const int n = 200;
  const int seconds = 25;
  const int join_at = 3;
  Students students;
  Unanswering unanswering;
  Console engine;
  if (!StartStudents(students) || !engine.Start(EngineProgram())) {
    std::printf("stall: could not start\n");
    return;
  }
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(engine, n, &connect_seconds);
  AskThumbnails(engine, ids);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  struct Second {
    long long thumbnails = 0;
    long long asked = 0;
    std::vector<double> answers_ms;
  };
  std::mutex mutex;
  std::vector<Second> per_second(seconds + 1);
  std::map<int, Clock::time_point> asked;
  std::atomic<int> frozen_id{-1};
  std::atomic<int> chat_id{0};
  long long frozen_errors = 0, connect_failures = 0;
  const Clock::time_point start = Clock::now();
  auto bucket = [&](Clock::time_point at) {
    const int s = static_cast<int>(Seconds(at - start));
    return std::min(std::max(s, 0), seconds);
  };
  engine.on_event = [&](int nc, int id, std::string_view, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex);
    if (nc == 6 && id != frozen_id.load()) ++per_second[bucket(at)].thumbnails;
    if (nc == 24) {
      auto it = asked.find(id);
      if (it != asked.end()) {
        per_second[bucket(it->second)].answers_ms.push_back(1000.0 * Seconds(at - it->second));
        asked.erase(it);
      }
    }
    if (nc == 100 && id == frozen_id.load()) ++frozen_errors;
    if (nc == 3) ++connect_failures;
    if (nc == 20) chat_id = id;
  };
  // IsSessionChatting is answered only about a chat that exists.
  engine.Send("createChat:0:stall");
  if (!engine.WaitFor([&] { return chat_id.load() != 0; }, std::chrono::seconds(5))) {
    std::printf("stall: no chat was made\n");
    return;
  }

  std::atomic<bool> asking{true};
  std::thread asker([&] {
    size_t next = 0;
    while (asking) {
      const int id = ids[next++ % ids.size()];
      {
        std::lock_guard<std::mutex> guard(mutex);
        const Clock::time_point now = Clock::now();
        asked[id] = now;
        ++per_second[bucket(now)].asked;
      }
      engine.Send("IsSessionChatting:" + std::to_string(id) + ":" + std::to_string(chat_id.load()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(join_at));
  const size_t created = static_cast<size_t>(n);
  for (int i = 0; i < 8; ++i) {
    engine.Send("connectClient:" + std::string(kUnansweringAddress) + ":" + std::to_string(kUnansweringPort));
  }
  engine.Send("connectClient:" + std::string(kFrozenAddress) + ":" + std::to_string(kStudentPort));
  // Each "connectClient" is answered by NC 1 at once, in order.
  if (!engine.WaitFor([&] { return engine.Created().size() >= created + 9; }, std::chrono::seconds(5))) {
    std::printf("stall: the joining students were not created\n");
  } else {
    frozen_id = engine.Created()[created + 8];
  }
  // A megabyte a second for the frozen student.
  const std::string big = "json:" + std::to_string(frozen_id.load()) + ":[\"" + std::string(100 * 1000, 'j') + "\"]";
  while (Seconds(Clock::now() - start) < seconds) {
    for (int i = 0; i < 10; ++i) engine.Send(big);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  asking = false;
  asker.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::printf("stall: %d students streaming; at %d s 8 unreachable and 1 frozen join\n", n, join_at);
  std::printf("  second  others' thumbnails  commands answered <= 100 ms  slowest answer\n");
  std::lock_guard<std::mutex> guard(mutex);
  double worst_thumbnails = 1, worst_answers = 1, slowest_answer = 0;
  for (int s = 0; s < seconds; ++s) {
    const Second& second = per_second[s];
    const size_t fast = static_cast<size_t>(std::count_if(second.answers_ms.begin(), second.answers_ms.end(),
                                                          [](double ms) { return ms <= 100.0; }));
    const double slowest = second.answers_ms.empty() ? 0.0 : *std::max_element(second.answers_ms.begin(), second.answers_ms.end());
    // A command never answered counts as a slow one.
    std::printf("  %6d  %17.1f%%  %22zu/%-4lld  %10.1f ms\n", s, 100.0 * second.thumbnails / n, fast, second.asked,
                slowest);
    worst_thumbnails = std::min(worst_thumbnails, static_cast<double>(second.thumbnails) / n);
    if (second.asked > 0) worst_answers = std::min(worst_answers, static_cast<double>(fast) / second.asked);
    slowest_answer = std::max(slowest_answer, slowest);
  }
  std::printf("  worst second: %.1f%% of the others' thumbnails, %.1f%% of the commands answered within 100 ms;"
              " slowest answer %.1f ms\n", 100.0 * worst_thumbnails, 100.0 * worst_answers, slowest_answer);
  std::printf("  unanswered commands: %zu; NC 100 for the frozen student: %lld; NC 3: %lld\n", asked.size(),
              frozen_errors, connect_failures);
  std::fflush(stdout);
  engine.on_event = nullptr;
  engine.Stop();
  students.Stop();
}

// ---- a page that reads slowly ----

// The Base64 alphabet's values; 64 for anything else.
unsigned char Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 64;
}

// The send time fake_students --stamp put into a thumbnail event's image; false when
// there is none.
bool StampOf(std::string_view event, uint64_t* sent_ns) {
  const size_t data = event.find("\"Data\":\"");
  if (data == std::string_view::npos) return false;
  std::string image;
  uint32_t bits = 0;
  int have = 0;
  for (size_t i = data + 8; i < event.size(); ++i) {
    const unsigned char v = Base64Value(event[i]);
    if (v == 64) break;
    bits = (bits << 6) | v;
    have += 6;
    if (have >= 8) {
      have -= 8;
      image += static_cast<char>((bits >> have) & 0xFF);
    }
  }
  const size_t at = image.find("STMP");
  if (at == std::string::npos || at + 12 > image.size()) return false;
  uint64_t ns = 0;
  for (int b = 7; b >= 0; --b) ns = (ns << 8) | static_cast<unsigned char>(image[at + 4 + b]);
  *sent_ns = ns;
  return true;
}

// A memory figure of a process's status ("VmRSS:", "VmHWM:") in MB, or -1.
double StatusMb(pid_t pid, const char* field) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  double mb = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof(line), file)) {
    if (std::strncmp(line, field, length) == 0) mb = std::atof(line + length) / 1024.0;
  }
  std::fclose(file);
  return mb;
}

// Resident memory of a process in MB, or -1.
double ResidentMb(pid_t pid) { return StatusMb(pid, "VmRSS:"); }

struct SlowPageRound {
  double arriving_mb_s = 0;  // at full speed
  double answer_s = -1;      // -1: no answer within the limit
  long long late = 0;        // events about closed sessions read after the answer
  long long thumbnails = 0;  // read while behind, stamped
  double age_median_ms = 0;
  double age_p95_ms = 0;
  double resident_mb = 0;
};

bool SlowPageRun(const char* program, int n, SlowPageRound* r) {
  Students students;
  Console console;
  if (!students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--interval-ms", "100",
                       "--stamp", "1"}) ||
      !console.Start(program)) {
    return false;
  }
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(console, n, &connect_seconds);
  for (int id : ids) console.Send("setThumbnail:" + std::to_string(id) + ":160:120:100");
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::mutex mutex;
  std::vector<double> ages_ms;
  bool collecting = false, closing = false;
  Clock::time_point answered;
  bool answer_seen = false;
  const std::set<int> closed(ids.begin(), ids.end());
  console.on_event = [&](int nc, int id, std::string_view text, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex);
    if (nc == 6 && collecting) {
      uint64_t sent_ns = 0;
      if (StampOf(text, &sent_ns)) {
        const double now_ns = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
        ages_ms.push_back((now_ns - static_cast<double>(sent_ns)) / 1e6);
      }
    }
    if (closing && nc == 20 && !answer_seen) {
      answer_seen = true;
      answered = at;
    } else if (answer_seen && closed.count(id)) {
      ++r->late;
    }
  };

  const long long before = console.BytesRead();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double rate = static_cast<double>(console.BytesRead() - before) / 3.0;
  r->arriving_mb_s = rate / 1e6;
  console.SetReadRate(rate / 2);
  {
    std::lock_guard<std::mutex> guard(mutex);
    collecting = true;
  }
  for (int tick = 0; tick < 20; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r->resident_mb = std::max(r->resident_mb, ResidentMb(console.pid()));
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    collecting = false;
    closing = true;
  }
  for (int id : ids) console.Send("closeSession:" + std::to_string(id));
  const Clock::time_point asked = Clock::now();
  console.Send("createChat:0:after");
  if (console.WaitFor([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return answer_seen;
      }, std::chrono::seconds(120))) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // anything late would come now
    std::lock_guard<std::mutex> guard(mutex);
    r->answer_s = Seconds(answered - asked);
  }
  console.on_event = nullptr;
  console.Stop();
  students.Stop();
  std::sort(ages_ms.begin(), ages_ms.end());
  r->thumbnails = static_cast<long long>(ages_ms.size());
  if (!ages_ms.empty()) {
    r->age_median_ms = ages_ms[ages_ms.size() / 2];
    r->age_p95_ms = ages_ms[ages_ms.size() * 95 / 100];
  }
  return true;
}

// The programs to run in turn: the engine, after another build's named by
// TRANSPORT_BENCH_BEFORE.
std::vector<std::pair<std::string, const char*>> ProgramsInTurn() {
  const char* before = std::getenv("TRANSPORT_BENCH_BEFORE");
  std::vector<std::pair<std::string, const char*>> programs = {{"engine", EngineProgram()}};
  if (before != nullptr && before[0] != '\0') programs.insert(programs.begin(), {"before", before});
  return programs;
}

void SlowPageScenario(int rounds, int n) {
  const std::vector<std::pair<std::string, const char*>> programs = ProgramsInTurn();
  std::printf("slowpage: %d students, ten 160 x 120 thumbnails a second each; the page reads half of what"
              " arrives, then closes every session and makes a chat\n", n);
  std::map<std::string, Range> answers, ages;
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& program : programs) {
      SlowPageRound r;
      if (!SlowPageRun(program.second, n, &r)) {
        std::printf("  %s: could not start\n", program.first.c_str());
        return;
      }
      std::printf("  %-6s round %d: %.1f MB/s arriving; answer %s; %lld late; %lld thumbnails read behind, age"
                  " median %.0f ms, 95%% %.0f ms; resident at most %.0f MB\n",
                  program.first.c_str(), round, r.arriving_mb_s,
                  r.answer_s < 0 ? "none within 120 s" : (Range::Format("%.3f", r.answer_s) + " s").c_str(), r.late,
                  r.thumbnails, r.age_median_ms, r.age_p95_ms, r.resident_mb);
      std::fflush(stdout);
      answers[program.first].Add(r.answer_s < 0 ? 120.0 : r.answer_s);
      ages[program.first].Add(r.age_median_ms);
    }
  }
  for (const auto& program : programs) {
    std::printf("  %s: answer %s s (120: none); thumbnail age median %s ms\n", program.first.c_str(),
                answers[program.first].Text("%.3f").c_str(), ages[program.first].Text("%.0f").c_str());
  }
  std::fflush(stdout);
}

// ---- a page that reads slowly while the class streams ----

// The value at `share` (0 to 1) of sorted values, by nearest rank.
double Percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// The most resident memory of a process so far in MB, or -1.
double PeakResidentMb(pid_t pid) { return StatusMb(pid, "VmHWM:"); }

struct StreamingRound {
  long long commands = 0;
  long long unanswered = 0;  // within the window and 10 s after it
  // Answer times in seconds; an unanswered command counts as endless.
  double answer_median_s = 0;
  double answer_p99_s = 0;
  double answer_max_s = 0;
  long long fewest_per_student = 0;  // thumbnails read in the window
  double median_per_student = 0;
  double longest_gap_s = 0;  // the longest any student went without one, window edges included
  long long thumbnails = 0;  // read in the window, stamped
  double age_median_ms = 0;
  double age_p95_ms = 0;
  double age_max_ms = 0;
  double read_mb_s = 0;
  double resident_mb = 0;  // the most, over the whole round
};

const int kStreamingWarmUpSeconds = 10;
const int kStreamingWindowSeconds = 30;
const int kStreamingGraceSeconds = 10;
const double kStreamingReadRate = 2e6;

bool StreamingRun(const char* program, int n, StreamingRound* r) {
  std::mutex mutex;
  bool in_window = false;
  std::deque<Clock::time_point> waiting;  // commands asked, oldest first: NC 20 answers them in order
  std::vector<double> answers_s;
  std::vector<int> to_close;
  std::map<int, std::vector<Clock::time_point>> arrivals;  // thumbnails read in the window, by session
  std::vector<double> ages_ms;
  Console console;
  console.on_event = [&](int nc, int id, std::string_view text, Clock::time_point at) {
    if (nc != 20 && nc != 6) return;
    std::lock_guard<std::mutex> guard(mutex);
    if (nc == 20) {
      if (waiting.empty()) return;
      answers_s.push_back(Seconds(at - waiting.front()));
      waiting.pop_front();
      if (id != 0) to_close.push_back(id);
      return;
    }
    if (!in_window) return;
    arrivals[id].push_back(at);
    uint64_t sent_ns = 0;
    if (StampOf(text, &sent_ns)) {
      const double read_ns = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
      ages_ms.push_back((read_ns - static_cast<double>(sent_ns)) / 1e6);
    }
  };
  // The handler is in place before the reader starts, and stays until it has ended.
  Students students;
  if (!students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--interval-ms", "1000",
                       "--stamp", "1"}) ||
      !console.Start(program)) {
    students.Stop();
    return false;
  }
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(console, n, &connect_seconds);
  // Closes the chats answered so far; posts nothing.
  auto close_answered = [&] {
    std::vector<int> ids_to_close;
    {
      std::lock_guard<std::mutex> guard(mutex);
      ids_to_close.swap(to_close);
    }
    for (int id : ids_to_close) console.Send("closeChat:" + std::to_string(id));
  };

  // The page is slow before the first thumbnail is asked for.
  console.SetReadRate(kStreamingReadRate);
  AskThumbnails(console, ids);
  std::this_thread::sleep_for(std::chrono::seconds(kStreamingWarmUpSeconds));

  const long long bytes_before = console.BytesRead();
  const Clock::time_point window_start = Clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex);
    in_window = true;
  }
  const int commands = kStreamingWindowSeconds * 10;
  for (int k = 0; k < commands; ++k) {
    std::this_thread::sleep_until(window_start + std::chrono::milliseconds(100 * k));
    close_answered();
    {
      std::lock_guard<std::mutex> guard(mutex);
      waiting.push_back(Clock::now());
    }
    console.Send("createChat:0:c" + std::to_string(k));
  }
  std::this_thread::sleep_until(window_start + std::chrono::seconds(kStreamingWindowSeconds));
  const Clock::time_point window_end = Clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex);
    in_window = false;
  }
  r->read_mb_s = static_cast<double>(console.BytesRead() - bytes_before) / Seconds(window_end - window_start) / 1e6;
  console.WaitFor([&] {
    std::lock_guard<std::mutex> guard(mutex);
    return waiting.empty();
  }, std::chrono::seconds(kStreamingGraceSeconds));
  close_answered();
  r->resident_mb = PeakResidentMb(console.pid());
  console.Stop();
  students.Stop();

  // Nothing posts any more: what was gathered is ours alone.
  r->commands = commands;
  r->unanswered = static_cast<long long>(waiting.size());
  std::vector<double> answers = answers_s;
  answers.insert(answers.end(), waiting.size(), std::numeric_limits<double>::infinity());
  std::sort(answers.begin(), answers.end());
  r->answer_median_s = Percentile(answers, 0.5);
  r->answer_p99_s = Percentile(answers, 0.99);
  r->answer_max_s = answers.empty() ? 0 : answers.back();

  std::vector<double> per_student;
  double longest_gap = 0;
  for (int id : ids) {
    const auto found = arrivals.find(id);
    if (found == arrivals.end()) {
      per_student.push_back(0);
      longest_gap = std::max(longest_gap, Seconds(window_end - window_start));
      continue;
    }
    const std::vector<Clock::time_point>& times = found->second;
    per_student.push_back(static_cast<double>(times.size()));
    Clock::time_point previous = window_start;
    for (const Clock::time_point& at : times) {
      longest_gap = std::max(longest_gap, Seconds(at - previous));
      previous = at;
    }
    longest_gap = std::max(longest_gap, Seconds(window_end - previous));
  }
  std::sort(per_student.begin(), per_student.end());
  r->fewest_per_student = per_student.empty() ? 0 : static_cast<long long>(per_student.front());
  r->median_per_student = Percentile(per_student, 0.5);
  r->longest_gap_s = longest_gap;

  std::sort(ages_ms.begin(), ages_ms.end());
  r->thumbnails = static_cast<long long>(ages_ms.size());
  r->age_median_ms = Percentile(ages_ms, 0.5);
  r->age_p95_ms = Percentile(ages_ms, 0.95);
  r->age_max_ms = ages_ms.empty() ? 0 : ages_ms.back();
  return true;
}

// Seconds, or "never" for an unanswered command.
std::string AnswerText(double seconds) {
  return std::isfinite(seconds) ? Range::Format("%.3f s", seconds) : std::string("never");
}

// One figure of every round of each program.
struct Figure {
  const char* name;
  const char* format;
  std::map<std::string, Range> by_program;
};

// Each figure's range per program and, with two programs, the ratio of the
// engine's median to the other's.
void PrintFigures(const std::vector<std::pair<std::string, const char*>>& programs, const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) {
    std::printf("  %s:", figure.name);
    const char* separator = " ";
    for (const auto& program : programs) {
      const auto found = figure.by_program.find(program.first);
      std::printf("%s%s %s", separator, program.first.c_str(),
                  found == figure.by_program.end() ? "-" : found->second.Text(figure.format).c_str());
      separator = "; ";
    }
    if (programs.size() == 2) {
      const auto engine = figure.by_program.find("engine");
      const auto before = figure.by_program.find("before");
      if (engine != figure.by_program.end() && before != figure.by_program.end()) {
        std::printf("; engine / before (medians) %s",
                    RatioText(engine->second.Median(), before->second.Median()).c_str());
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void StreamingScenario(int rounds, int n) {
  const std::vector<std::pair<std::string, const char*>> programs = ProgramsInTurn();
  std::printf("streaming: %d students, one 160 x 120 thumbnail a second each; the page reads %.0f MB/s from"
              " before they are asked for; after %d s, for %d s, a command every 100 ms (createChat, then closeChat"
              " once answered); unanswered: no answer within %d s after the window\n",
              n, kStreamingReadRate / 1e6, kStreamingWarmUpSeconds, kStreamingWindowSeconds, kStreamingGraceSeconds);
  std::vector<Figure> figures = {
      {"answer median (s; inf: never)", "%.3f", {}},
      {"answer 99% (s)", "%.3f", {}},
      {"answer max (s)", "%.3f", {}},
      {"unanswered commands", "%.0f", {}},
      {"fewest thumbnails of one student", "%.0f", {}},
      {"median thumbnails per student", "%.0f", {}},
      {"longest gap of one student (s)", "%.1f", {}},
      {"thumbnail age median (ms)", "%.0f", {}},
      {"thumbnail age 95% (ms)", "%.0f", {}},
      {"thumbnail age max (ms)", "%.0f", {}},
      {"page read (MB/s)", "%.2f", {}},
      {"host resident at most (MB)", "%.0f", {}},
  };
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& program : programs) {
      StreamingRound r;
      if (!StreamingRun(program.second, n, &r)) {
        std::printf("  %s: could not start\n", program.first.c_str());
        return;
      }
      std::printf("  %-6s round %d: answers median %s, 99%% %s, max %s, %lld of %lld unanswered; thumbnails per"
                  " student in %d s: fewest %lld, median %.0f, longest gap %.1f s; %lld read, age median %.0f ms,"
                  " 95%% %.0f ms, max %.0f ms; page read %.2f MB/s; resident at most %.0f MB\n",
                  program.first.c_str(), round, AnswerText(r.answer_median_s).c_str(),
                  AnswerText(r.answer_p99_s).c_str(), AnswerText(r.answer_max_s).c_str(), r.unanswered, r.commands,
                  kStreamingWindowSeconds, r.fewest_per_student, r.median_per_student, r.longest_gap_s, r.thumbnails,
                  r.age_median_ms, r.age_p95_ms, r.age_max_ms, r.read_mb_s, r.resident_mb);
      std::fflush(stdout);
      const double values[] = {r.answer_median_s, r.answer_p99_s, r.answer_max_s,
                               static_cast<double>(r.unanswered), static_cast<double>(r.fewest_per_student),
                               r.median_per_student, r.longest_gap_s, r.age_median_ms, r.age_p95_ms, r.age_max_ms,
                               r.read_mb_s, r.resident_mb};
      for (size_t i = 0; i < figures.size(); ++i) figures[i].by_program[program.first].Add(values[i]);
    }
  }
  PrintFigures(programs, figures);
}

// ---- the cost of the console lines ----

// perf counting the system calls of a process from Start to Stop.
class SyscallCounter {
 public:
  bool Start(pid_t pid) {
    char path[] = "/tmp/transport_bench_perfXXXXXX";
    out_ = mkstemp(path);
    if (out_ < 0) return false;
    unlink(path);
    perf_ = fork();
    if (perf_ == 0) {
      dup2(out_, 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const std::string target = std::to_string(pid);
      execlp("perf", "perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-p", target.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (perf_ < 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    // perf attaches to every thread before it counts; nothing tells when.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  }

  // The count, or -1 when perf could not count.
  long long Stop() {
    long long count = -1;
    if (perf_ > 0) {
      kill(perf_, SIGINT);
      waitpid(perf_, nullptr, 0);
      FILE* file = fdopen(out_, "r");
      if (file != nullptr) {
        out_ = -1;
        std::rewind(file);
        char line[512];
        while (std::fgets(line, sizeof(line), file)) {
          // "<not counted>": no thread of it ran at all.
          if (std::strstr(line, "raw_syscalls:sys_enter")) count = std::atoll(line);
        }
        std::fclose(file);
      }
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    perf_ = -1;
    return count;
  }

 private:
  pid_t perf_ = -1;
  int out_ = -1;
};

struct ConsoleRound {
  double cpu_us_per_command = 0;
  double wall_s = 0;
  double syscalls_per_command = -1;  // -1: not counted
  long long missing = 0;             // echoes that never arrived
  long long dropped = 0;             // console lines the host says it dropped
};

// A command that posts nothing and does no network work: session 1 does not exist.
const char kQuietCommand[] = "IsSessionChatting:1:1\n";

// The console lines the host's warnings say it dropped so far: the first
// number of each warning that says "dropped".
long long DroppedConsoleLines(Console& console) {
  long long dropped = 0;
  for (const std::string& warning : console.ConsoleWarnings()) {
    if (warning.find("dropped") == std::string::npos) continue;
    const size_t digit = warning.find_first_of("0123456789");
    if (digit != std::string::npos) dropped += std::atoll(warning.c_str() + digit);
  }
  return dropped;
}

// Sends `lines` (m commands) at once and waits until their m echoes have
// been read or said dropped, or until no line has come for 2 s. Adds the
// echoes missing and the lines dropped to `r`.
void SendAndWaitForEchoes(Console& console, const std::string& lines, int m, Clock::time_point* last,
                          ConsoleRound* r) {
  const long long before = console.EchoLines(), dropped_before = DroppedConsoleLines(console);
  const Clock::time_point start = Clock::now();
  console.SendLines(lines);
  for (;;) {
    const long long got = console.EchoLines() - before;
    const long long dropped = DroppedConsoleLines(console) - dropped_before;
    *last = std::max(start, console.LastConsoleLine());
    if (got + dropped >= m || Clock::now() - *last > std::chrono::seconds(2)) {
      r->missing += m - got;
      r->dropped += dropped;
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

bool ConsoleRun(const char* program, int m, bool count_syscalls, ConsoleRound* r) {
  Console console;
  if (!console.StartReadingConsole(program)) return false;
  if (!console.WaitFor([&] { return console.EchoLines() >= 1; }, std::chrono::seconds(10))) {
    std::printf("  no echo of start on standard error\n");
    console.Stop();
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string lines;
  lines.reserve(static_cast<size_t>(m) * (sizeof(kQuietCommand) - 1));
  for (int i = 0; i < m; ++i) lines += kQuietCommand;

  // CPU and wall time with nothing attached to the host.
  const double cpu_before = CpuSeconds(console.pid());
  const Clock::time_point start = Clock::now();
  Clock::time_point last;
  SendAndWaitForEchoes(console, lines, m, &last, r);
  r->wall_s = Seconds(last - start);
  // The commands' own work may end after their echoes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r->cpu_us_per_command = 1e6 * (CpuSeconds(console.pid()) - cpu_before) / m;

  // System calls over the same again, counted by perf, whose tracing slows the host.
  if (count_syscalls) {
    SyscallCounter counter;
    if (counter.Start(console.pid())) {
      SendAndWaitForEchoes(console, lines, m, &last, r);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const long long calls = counter.Stop();
      if (calls >= 0) r->syscalls_per_command = static_cast<double>(calls) / m;
    }
  }
  console.Stop();
  return true;
}

void ConsoleScenario(int rounds, int m) {
  const std::vector<std::pair<std::string, const char*>> programs = ProgramsInTurn();
  std::printf("console: %d commands that post nothing (%.*s), sent as fast as the host takes them; standard error"
              " on a pipe read as fast as it comes, until every echo has arrived\n",
              m, static_cast<int>(sizeof(kQuietCommand) - 2), kQuietCommand);
  bool count_syscalls = true;
  std::map<std::string, Range> cpu, wall, calls;
  Range cpu_ratio, wall_ratio, calls_ratio;
  for (int round = 1; round <= rounds; ++round) {
    std::map<std::string, ConsoleRound> pair;
    for (const auto& program : programs) {
      ConsoleRound r;
      if (!ConsoleRun(program.second, m, count_syscalls, &r)) {
        std::printf("  %s: could not start\n", program.first.c_str());
        return;
      }
      if (r.syscalls_per_command < 0) count_syscalls = false;  // no perf here
      std::printf("  %-6s round %d: CPU %.2f us per command, wall %.3f s (%.0f commands/s), %s system calls per"
                  " command%s\n",
                  program.first.c_str(), round, r.cpu_us_per_command, r.wall_s, m / std::max(r.wall_s, 1e-9),
                  r.syscalls_per_command < 0 ? "-" : Range::Format("%.2f", r.syscalls_per_command).c_str(),
                  r.missing > 0 ? (", " + std::to_string(r.missing) + " echoes missing (" +
                                   std::to_string(r.dropped) + " said dropped)").c_str()
                                : "");
      std::fflush(stdout);
      cpu[program.first].Add(r.cpu_us_per_command);
      wall[program.first].Add(r.wall_s);
      if (r.syscalls_per_command >= 0) calls[program.first].Add(r.syscalls_per_command);
      pair[program.first] = r;
    }
    if (programs.size() == 2) {
      const ConsoleRound& e = pair["engine"];
      const ConsoleRound& b = pair["before"];
      if (b.cpu_us_per_command > 0) cpu_ratio.Add(e.cpu_us_per_command / b.cpu_us_per_command);
      if (b.wall_s > 0) wall_ratio.Add(e.wall_s / b.wall_s);
      if (e.syscalls_per_command >= 0 && b.syscalls_per_command > 0) {
        calls_ratio.Add(e.syscalls_per_command / b.syscalls_per_command);
      }
    }
  }
  for (const auto& program : programs) {
    std::printf("  %s: CPU us per command %s; wall s %s; system calls per command %s\n", program.first.c_str(),
                cpu[program.first].Text("%.2f").c_str(), wall[program.first].Text("%.3f").c_str(),
                calls[program.first].Text("%.2f").c_str());
  }
  if (programs.size() == 2) {
    std::printf("  engine / before, round by round: CPU %s; wall %s; system calls %s\n", cpu_ratio.Text("%.2fx").c_str(),
                wall_ratio.Text("%.2fx").c_str(), calls_ratio.Text("%.2fx").c_str());
  }
  std::fflush(stdout);
}

// n students streaming under one console for a profiler.
void HoldScenario(int n, int seconds, const char* program) {
  Students students;
  Console console;
  if (!StartStudents(students) || !console.Start(program)) {
    std::printf("hold: could not start\n");
    return;
  }
  double connect_seconds = 0;
  AskThumbnails(console, ConnectClass(console, n, &connect_seconds));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every student streams by now
  std::printf("hold: %d students streaming under process %d for %d s\n", n, static_cast<int>(console.pid()), seconds);
  std::fflush(stdout);
  const Window w = Measure(console, seconds);
  PrintWindow("console", 1, w);
  console.Stop();
  students.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InLoopbackNamespace()) return bench::RunInLoopbackNamespace(argc, argv, "transport_bench");
  signal(SIGPIPE, SIG_IGN);
  const std::string what = argc > 1 ? argv[1] : "all";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("engine: %s; allocator settings: %s\n", EngineProgram(),
              tunables != nullptr ? tunables : "the C library's defaults");
  if (what == "hold") {
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const bool plain = argc > 4 && std::string(argv[4]) == "reference";
    HoldScenario(n, seconds, plain ? KORVATH_REFERENCE_CONSOLE : EngineProgram());
    return 0;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (what == "slowpage") {
    SlowPageScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 40);
    return 0;
  }
  if (what == "streaming") {
    StreamingScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 200);
    return 0;
  }
  if (what == "console") {
    ConsoleScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 500000);
    return 0;
  }
  if (what == "compare" || what == "all") CompareScenario(rounds);
  if (what == "connect" || what == "all") ConnectScenario(rounds);
  if (what == "stall" || what == "all") StallScenario();
  return 0;
}
