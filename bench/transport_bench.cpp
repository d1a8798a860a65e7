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
//   transport_bench web [rounds [N]]
//   transport_bench webcost [rounds [N]]
//   transport_bench pings [rounds [MIB]]
//   transport_bench hold N SECONDS [engine|reference|web [PAGES]]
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
// web: the host's web mode (--web 127.0.0.1:0), its pages WebSocket clients
//   (bench/web_page_client.h) signed in with the token as Bearer. (a) As
//   streaming, N students (200 by default), over the WebSocket of a page with a
//   small receive buffer reading 2 MB/s; the page connects the class and asks
//   for thumbnails itself. (b) The students also ask for help every 20 s each;
//   two pages ask for every student's pictures, then one reads nothing for 75
//   s while the other reads as fast as it can and sends a command every 100
//   ms; then the first reads again. Per round: the
//   reading page's answer times over the freeze, the sessions that ended (NC
//   100, NC 3) at each page, and, up to a marker the reading page sent as the
//   freeze ended, the help requests and other messages each page got, how much
//   waited for the frozen page, how long it took to catch up and whether it was
//   closed (code 4000 beyond 16 MiB). Rounds of (a) and (b) alternate; with
//   TRANSPORT_BENCH_BEFORE, its rounds and the engine's alternate too.
// webcost: N students (1000 by default) at one thumbnail a second; the host's
//   CPU time and system calls per thumbnail event, for the web host with one
//   page reading as fast as it can, the same with one more page that asks for
//   no picture, the plain console and the stdio host with their events read as
//   fast as they come, in turn, with the ratios to the plain console round by
//   round and over the run (each side's CPU per event over all its rounds);
//   then the web host with three pages that all ask for every picture (the
//   events of one page counted) and the plain console in turn; then side
//   by side: the plain console streams with a class of its own the whole time,
//   and each case (one page, one and one asking none, three pages, stdio) is
//   measured against it over the very same seconds, so that what the machine
//   does meanwhile weighs on both alike.
// pings: a program with the token opens the web host's WebSocket (no class), reads
//   nothing, and sends MIB MiB of pings (512 by default; 125 bytes of payload each) as
//   fast as the host takes them, for at most 60 s, or until the host lets go of it. Per
//   round: what was sent, how long it took, whether the host let go, the host's most
//   resident memory before and after. With TRANSPORT_BENCH_BEFORE, its rounds and the
//   engine's alternate.
// hold: N students streaming for SECONDS under one console (with `web`, the
//   web host with PAGES pages, 1 by default, each asking for every picture),
//   whose process id is printed, for a profiler to attach to.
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
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/engine_process.h"
#include "bench/web_host_process.h"
#include "bench/web_page_client.h"

namespace {

using bench::Clock;
using bench::Console;
using bench::CpuSeconds;
using bench::Seconds;
using bench::StudentAddress;
using bench::Students;
using bench::WebHost;
using bench::WebPage;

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

// The port of the class that streams under the plain console beside another one.
const int kBesidePort = 5407;

// ---- scenarios ----

// Connects n students; the ids, or fewer when not all connected in time. `Page`
// is a Console or a bench::WebPage: they answer alike.
template <typename Page>
std::vector<int> ConnectClass(Page& console, int n, double* seconds, int port = kStudentPort) {
  const long long before = console.Count(4);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < n; ++i) console.Send("connectClient:" + StudentAddress(i) + ":" + std::to_string(port));
  const bool all = console.WaitFor([&] { return console.Count(4) - before >= n || console.Count(3) > 0; },
                                   std::chrono::seconds(120));
  *seconds = Seconds(console.last(4) - start);
  std::vector<int> ids = console.Created();
  if (!all) std::printf("  only %lld of %d connected (%lld failed)\n", console.Count(4) - before, n, console.Count(3));
  return ids;
}

template <typename Page>
void AskThumbnails(Page& console, const std::vector<int>& ids) {
  for (int id : ids) console.Send("setThumbnail:" + std::to_string(id) + ":160:120:1000");
}

// What one console did over a window of a class streaming.
struct Window {
  double events_per_second = 0;
  double cpu_share = 0;       // of one core
  double cpu_ms_per_event = 0;
  double syscalls_per_event = -1;  // -1: not counted
};

// The events read and the CPU time of a process so far.
struct Tally {
  long long events;
  double cpu;
};

Tally TallyOf(pid_t pid, const std::function<long long()>& events_read) { return {events_read(), CpuSeconds(pid)}; }

// The figures of a window `elapsed` seconds long between two tallies.
void FillWindow(const Tally& before, const Tally& after, double elapsed, Window* w) {
  const long long events = after.events - before.events;
  const double cpu = after.cpu - before.cpu;
  w->events_per_second = events / elapsed;
  w->cpu_share = cpu / elapsed;
  if (events > 0) w->cpu_ms_per_event = 1000.0 * cpu / events;
}

// CPU time is taken over a first window with nothing attached to the console
// (process `pid`); system calls over a second one, counted by perf, whose
// tracing costs the console CPU time of its own. `events_read` gives the thumbnail
// events the page has read so far.
Window MeasureProcess(pid_t pid, const std::function<long long()>& events_read, int seconds) {
  Window w;
  const Tally before = TallyOf(pid, events_read);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  FillWindow(before, TallyOf(pid, events_read), Seconds(Clock::now() - start), &w);
  const long long events_before = events_read();
  const long long syscalls = CountSyscalls(pid, std::max(1, seconds / 2));
  const long long counted = events_read() - events_before;
  if (syscalls >= 0 && counted > 0) w.syscalls_per_event = static_cast<double>(syscalls) / counted;
  return w;
}

// The plain console with a class of its own (on kBesidePort), streaming while other consoles
// are measured: its CPU time over the very same seconds is their reference, so that what
// the machine does meanwhile weighs on both alike.
class PlainBeside {
 public:
  bool Start(int n) {
    if (!students_.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kBesidePort)}) ||
        !console_.Start(KORVATH_REFERENCE_CONSOLE)) {
      Stop();
      return false;
    }
    double seconds = 0;
    AskThumbnails(console_, ConnectClass(console_, n, &seconds, kBesidePort));
    return true;
  }
  void Stop() {
    console_.Stop();
    students_.Stop();
  }
  Console& console() { return console_; }

 private:
  Students students_;
  Console console_;
};

// Process `pid` measured over a window (MeasureProcess); with `beside`, its CPU time per
// event and that of the plain console beside it (`plain`) over the very same window.
void MeasureRun(pid_t pid, const std::function<long long()>& events_read, int seconds, PlainBeside* beside,
                Window* w, Window* plain) {
  if (beside == nullptr) {
    *w = MeasureProcess(pid, events_read, seconds);
    return;
  }
  Console& reference = beside->console();
  const std::function<long long()> plain_read = [&reference] { return reference.Count(6); };
  const Tally before = TallyOf(pid, events_read), plain_before = TallyOf(reference.pid(), plain_read);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Tally after = TallyOf(pid, events_read), plain_after = TallyOf(reference.pid(), plain_read);
  const double elapsed = Seconds(Clock::now() - start);
  FillWindow(before, after, elapsed, w);
  FillWindow(plain_before, plain_after, elapsed, plain);
}

Window Measure(Console& console, int seconds) {
  return MeasureProcess(console.pid(), [&console] { return console.Count(6); }, seconds);
}

// n students streaming under `program`, measured over a window once all stream; with
// `beside`, against the plain console beside it over the same window (`plain`).
bool StreamRun(const char* program, int n, int window, Window* w, PlainBeside* beside = nullptr,
               Window* plain = nullptr) {
  Students students;
  Console console;
  if (!StartStudents(students) || !console.Start(program)) return false;
  double connect_seconds = 0;
  AskThumbnails(console, ConnectClass(console, n, &connect_seconds));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every student streams by now
  MeasureRun(console.pid(), [&console] { return console.Count(6); }, window, beside, w, plain);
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

// The send time fake_students --stamp put into a thumbnail event's image (or a page's
// binary picture); false when there is none.
bool StampOf(std::string_view event, uint64_t* sent_ns) {
  if (!event.empty() && event[0] == 1) {
    const size_t at = event.find("STMP");
    if (at == std::string_view::npos || at + 12 > event.size()) return false;
    uint64_t ns = 0;
    for (int b = 7; b >= 0; --b) ns = (ns << 8) | static_cast<unsigned char>(event[at + 4 + b]);
    *sent_ns = ns;
    return true;
  }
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

// What a page that sends commands gathers while the class streams; filled on the
// page's reader thread.
struct StreamingLog {
  std::mutex mutex;
  bool in_window = false;
  std::deque<Clock::time_point> waiting;  // commands asked, oldest first: NC 20 answers them in order
  std::vector<double> answers_s;
  std::vector<int> to_close;
  std::map<int, std::vector<Clock::time_point>> arrivals;  // thumbnails read in the window, by session
  std::vector<double> ages_ms;
  Clock::time_point window_start, window_end;
  int commands = 0;

  void OnEvent(int nc, int id, std::string_view text, Clock::time_point at) {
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
  }
};

// Closes the chats answered so far; posts nothing.
template <typename Page>
void CloseAnswered(Page& page, StreamingLog& log) {
  std::vector<int> ids_to_close;
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    ids_to_close.swap(log.to_close);
  }
  for (int id : ids_to_close) page.Send("closeChat:" + std::to_string(id));
}

// For `seconds` from now, a command every 100 ms (createChat, and closeChat once
// answered); then up to `grace` seconds for the last answers. The page's
// thumbnails count from now to the window's end.
template <typename Page>
void CommandWindow(Page& page, StreamingLog& log, int seconds, int grace) {
  const Clock::time_point start = Clock::now();
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    log.in_window = true;
    log.window_start = start;
  }
  log.commands = seconds * 10;
  for (int k = 0; k < log.commands; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
    CloseAnswered(page, log);
    {
      std::lock_guard<std::mutex> guard(log.mutex);
      log.waiting.push_back(Clock::now());
    }
    page.Send("createChat:0:c" + std::to_string(k));
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    log.in_window = false;
    log.window_end = Clock::now();
  }
  page.WaitFor([&] {
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.waiting.empty();
  }, std::chrono::seconds(grace));
  CloseAnswered(page, log);
}

// The streaming figures of `log` about the students `ids`; once nothing posts
// to it any more.
void Summarize(const StreamingLog& log, const std::vector<int>& ids, StreamingRound* r) {
  r->commands = log.commands;
  r->unanswered = static_cast<long long>(log.waiting.size());
  std::vector<double> answers = log.answers_s;
  answers.insert(answers.end(), log.waiting.size(), std::numeric_limits<double>::infinity());
  std::sort(answers.begin(), answers.end());
  r->answer_median_s = Percentile(answers, 0.5);
  r->answer_p99_s = Percentile(answers, 0.99);
  r->answer_max_s = answers.empty() ? 0 : answers.back();

  std::vector<double> per_student;
  double longest_gap = 0;
  for (int id : ids) {
    const auto found = log.arrivals.find(id);
    if (found == log.arrivals.end()) {
      per_student.push_back(0);
      longest_gap = std::max(longest_gap, Seconds(log.window_end - log.window_start));
      continue;
    }
    const std::vector<Clock::time_point>& times = found->second;
    per_student.push_back(static_cast<double>(times.size()));
    Clock::time_point previous = log.window_start;
    for (const Clock::time_point& at : times) {
      longest_gap = std::max(longest_gap, Seconds(at - previous));
      previous = at;
    }
    longest_gap = std::max(longest_gap, Seconds(log.window_end - previous));
  }
  std::sort(per_student.begin(), per_student.end());
  r->fewest_per_student = per_student.empty() ? 0 : static_cast<long long>(per_student.front());
  r->median_per_student = Percentile(per_student, 0.5);
  r->longest_gap_s = longest_gap;

  std::vector<double> ages_ms = log.ages_ms;
  std::sort(ages_ms.begin(), ages_ms.end());
  r->thumbnails = static_cast<long long>(ages_ms.size());
  r->age_median_ms = Percentile(ages_ms, 0.5);
  r->age_p95_ms = Percentile(ages_ms, 0.95);
  r->age_max_ms = ages_ms.empty() ? 0 : ages_ms.back();
}

// Connects n students, makes the page slow before the first thumbnail is asked
// for, warms up, and runs the command window; the students' ids.
template <typename Page>
std::vector<int> StreamingWindow(Page& page, int n, StreamingLog& log, StreamingRound* r) {
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(page, n, &connect_seconds);
  page.SetReadRate(kStreamingReadRate);
  AskThumbnails(page, ids);
  std::this_thread::sleep_for(std::chrono::seconds(kStreamingWarmUpSeconds));
  const long long bytes_before = page.BytesRead();
  CommandWindow(page, log, kStreamingWindowSeconds, 0);
  const long long bytes_in_window = page.BytesRead() - bytes_before;
  page.WaitFor([&] {
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.waiting.empty();
  }, std::chrono::seconds(kStreamingGraceSeconds));
  CloseAnswered(page, log);
  std::lock_guard<std::mutex> guard(log.mutex);
  r->read_mb_s = static_cast<double>(bytes_in_window) / Seconds(log.window_end - log.window_start) / 1e6;
  return ids;
}

bool StreamingRun(const char* program, int n, StreamingRound* r) {
  StreamingLog log;
  Console console;
  // The handler is in place before the reader starts, and stays until it has ended.
  console.on_event = [&log](int nc, int id, std::string_view text, Clock::time_point at) {
    log.OnEvent(nc, id, text, at);
  };
  Students students;
  if (!students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--interval-ms", "1000",
                       "--stamp", "1"}) ||
      !console.Start(program)) {
    students.Stop();
    return false;
  }
  const std::vector<int> ids = StreamingWindow(console, n, log, r);
  r->resident_mb = PeakResidentMb(console.pid());
  console.Stop();
  students.Stop();
  // Nothing posts any more: what was gathered is ours alone.
  Summarize(log, ids, r);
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

// ---- the console over the web ----

// A small receive buffer, as a page that falls behind has: what it has not read
// waits in the host, not in the system.
const int kPageReceiveBuffer = 64 << 10;
const int kFreezeSeconds = 75;
const int kFreezeWarmUpSeconds = 5;
const int kHelpEverySeconds = 20;
// A text that names no command: the engine ignores it, and every page gets its
// `did` in order with the events, which marks how far a page has read.
const char kMarker[] = "freezeEnded:0";
// As the log says it, from a host that hands pages the engine's events and from one that
// speaks its own vocabulary.
const char kMarkerDid[] = "\"Text\":\"freezeEnded:0\"";
const char kMarkerLogged[] = "\"Did\":\"freezeEnded:0\"";

// Bytes waiting in the system between the web host and its pages: the send
// queues of the host's connections on `port` and the receive queues of the
// pages' ends, from /proc/net/tcp of this network namespace; -1 when unreadable.
long long SystemQueueBytes(uint16_t port) {
  FILE* file = std::fopen("/proc/net/tcp", "r");
  if (file == nullptr) return -1;
  char line[512];
  long long bytes = 0;
  while (std::fgets(line, sizeof(line), file)) {
    unsigned local_port = 0, remote_port = 0, state = 0;
    unsigned long long tx = 0, rx = 0;
    // "  0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 ..."
    if (std::sscanf(line, " %*d: %*x:%x %*x:%x %x %llx:%llx", &local_port, &remote_port, &state, &tx, &rx) != 5) {
      continue;
    }
    if (local_port == port) bytes += static_cast<long long>(tx);
    if (remote_port == port) bytes += static_cast<long long>(rx);
  }
  std::fclose(file);
  return bytes;
}

// Samples SystemQueueBytes every 200 ms from Start to Stop.
class QueueSampler {
 public:
  void Start(uint16_t port) {
    thread_ = std::thread([this, port] {
      while (!stop_) {
        const long long bytes = SystemQueueBytes(port);
        if (bytes >= 0) {
          std::lock_guard<std::mutex> guard(mutex_);
          samples_mb_.push_back(static_cast<double>(bytes) / (1 << 20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  // The median and the most, in MB; -1 without samples.
  void Stop(double* median_mb, double* max_mb) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::sort(samples_mb_.begin(), samples_mb_.end());
    *median_mb = samples_mb_.empty() ? -1 : Percentile(samples_mb_, 0.5);
    *max_mb = samples_mb_.empty() ? -1 : samples_mb_.back();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> samples_mb_;
};

// Opens a page on the web host and waits until it has read its snapshot.
bool OpenPage(WebHost& host, WebPage& page, int receive_buffer) {
  return page.Open(host.port(), host.token(), receive_buffer) &&
         page.WaitFor([&page] { return page.Ready(); }, std::chrono::seconds(10));
}

// One page under the web host reads 2 MB/s while the class streams, and sends a
// command every 100 ms: as `streaming`, over the WebSocket. `queued_*`: what
// waited in the system between host and page (QueueSampler), in MB.
bool WebStreamingRun(const char* program, int n, StreamingRound* r, double* queued_median_mb, double* queued_max_mb) {
  StreamingLog log;
  WebPage page;
  // The handler is in place before the reader starts, and stays until it has ended.
  page.on_message = [&log](int nc, int id, std::string_view text, Clock::time_point at) {
    log.OnEvent(nc, id, text, at);
  };
  Students students;
  WebHost host;
  if (!students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--interval-ms", "1000",
                       "--stamp", "1"}) ||
      !host.Start(program) || !OpenPage(host, page, kPageReceiveBuffer)) {
    page.Close();
    host.Stop();
    students.Stop();
    return false;
  }
  QueueSampler sampler;
  sampler.Start(host.port());
  const std::vector<int> ids = StreamingWindow(page, n, log, r);
  sampler.Stop(queued_median_mb, queued_max_mb);
  r->resident_mb = PeakResidentMb(host.pid());
  page.Close();
  host.Stop();
  students.Stop();
  Summarize(log, ids, r);
  return true;
}

// What one page read of the messages other than thumbnails, up to the marker's
// `did`; on the page's reader thread.
struct PageTally {
  std::mutex mutex;
  bool woke = false;  // the page reads again: what it reads from here on had waited
  bool marker_seen = false;
  Clock::time_point marker_at;
  long long others = 0;            // messages other than thumbnails before the marker
  long long help = 0;              // NC 80 before the marker
  long long ended = 0;             // NC 100 and NC 3, whenever
  long long bytes_after_wake = 0;  // of messages other than thumbnails, from waking to the marker

  void OnMessage(int nc, std::string_view text, Clock::time_point at) {
    if (nc == 6 || nc == 11) return;
    std::lock_guard<std::mutex> guard(mutex);
    if (nc == 100 || nc == 3) ++ended;
    if (marker_seen) return;
    if (nc == -1 && (text.find(kMarkerDid) != std::string_view::npos || text.find(kMarkerLogged) != std::string_view::npos)) {
      marker_seen = true;
      marker_at = at;
      return;
    }
    ++others;
    if (nc == 80) ++help;
    if (woke) bytes_after_wake += static_cast<long long>(text.size());
  }
};

struct FrozenRound {
  StreamingRound reading;  // the reading page's answers and thumbnails during the freeze
  long long ended_reading = 0;
  long long ended_frozen = 0;
  long long help_reading = 0;
  long long help_frozen = 0;
  long long others_reading = 0;
  long long others_frozen = 0;
  double waited_mb = 0;    // what the frozen page read after waking, up to the marker, thumbnails aside
  double catch_up_s = -1;  // from waking to the marker; -1: never
  int close_code = 0;      // of the frozen page; 0: none
  double resident_mb = 0;
};

// Two pages under the web host while the students stream and ask for help: one
// reads nothing for 75 s while the other reads as fast as it can and sends a
// command every 100 ms. Then the first wakes, and both count what they got up to
// a marker the reading page sent as the freeze ended.
bool FrozenRun(const char* program, int n, FrozenRound* r) {
  StreamingLog log;
  PageTally reading_tally, frozen_tally;
  WebPage reading, frozen;
  reading.on_message = [&](int nc, int id, std::string_view text, Clock::time_point at) {
    log.OnEvent(nc, id, text, at);
    reading_tally.OnMessage(nc, text, at);
  };
  frozen.on_message = [&](int nc, int, std::string_view text, Clock::time_point at) {
    frozen_tally.OnMessage(nc, text, at);
  };
  Students students;
  WebHost host;
  // Both pages are open before the first command, so both get the same messages.
  if (!students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort), "--interval-ms", "1000",
                       "--stamp", "1", "--help-every-s", std::to_string(kHelpEverySeconds)}) ||
      !host.Start(program) || !OpenPage(host, reading, 0) || !OpenPage(host, frozen, kPageReceiveBuffer)) {
    reading.Close();
    frozen.Close();
    host.Stop();
    students.Stop();
    return false;
  }
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(reading, n, &connect_seconds);
  // Both show the class, as a tab frozen while it shows it.
  AskThumbnails(reading, ids);
  AskThumbnails(frozen, ids);
  std::this_thread::sleep_for(std::chrono::seconds(kFreezeWarmUpSeconds));

  frozen.Pause(true);
  CommandWindow(reading, log, kFreezeSeconds, 0);
  {
    std::lock_guard<std::mutex> guard(frozen_tally.mutex);
    frozen_tally.woke = true;
  }
  reading.Send(kMarker);
  const Clock::time_point woke = Clock::now();
  frozen.Pause(false);
  frozen.WaitFor([&] {
    std::lock_guard<std::mutex> guard(frozen_tally.mutex);
    return frozen_tally.marker_seen || frozen.Ended();
  }, std::chrono::seconds(60));
  reading.WaitFor([&] {
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.waiting.empty();
  }, std::chrono::seconds(kStreamingGraceSeconds));
  CloseAnswered(reading, log);
  reading.WaitFor([&] {
    std::lock_guard<std::mutex> guard(reading_tally.mutex);
    return reading_tally.marker_seen;
  }, std::chrono::seconds(10));
  r->resident_mb = PeakResidentMb(host.pid());
  r->close_code = frozen.CloseCode();
  reading.Close();
  frozen.Close();
  host.Stop();
  students.Stop();

  Summarize(log, ids, &r->reading);
  r->ended_reading = reading_tally.ended;
  r->ended_frozen = frozen_tally.ended;
  r->help_reading = reading_tally.help;
  r->help_frozen = frozen_tally.help;
  r->others_reading = reading_tally.others;
  r->others_frozen = frozen_tally.others;
  r->waited_mb = static_cast<double>(frozen_tally.bytes_after_wake) / (1 << 20);
  if (frozen_tally.marker_seen) r->catch_up_s = Seconds(frozen_tally.marker_at - woke);
  return true;
}

void PrintGoal(const char* goal, int met, int of) { std::printf("  %s: met in %d of %d rounds\n", goal, met, of); }

void WebScenario(int rounds, int n) {
  const char* program = EngineProgram();
  std::printf("web: the console over the web (%s --web), %d students, one 160 x 120 thumbnail a second each; with"
              " TRANSPORT_BENCH_BEFORE, its rounds and the engine's alternate\n"
              "  (a) one page (receive buffer %d KiB) reads its WebSocket at %.0f MB/s from before the thumbnails"
              " are asked for; after %d s, for %d s, a command every 100 ms (createChat, then closeChat once"
              " answered); unanswered: no answer within %d s after the window\n"
              "  (b) the students ask for help every %d s each (fake_students --help-every-s); one page (receive"
              " buffer %d KiB) reads nothing for %d s while another reads as fast as it can and sends a command"
              " every 100 ms; then the first reads again, and both count what came up to a marker sent as the"
              " freeze ended\n",
              program, n, kPageReceiveBuffer >> 10, kStreamingReadRate / 1e6, kStreamingWarmUpSeconds,
              kStreamingWindowSeconds, kStreamingGraceSeconds, kHelpEverySeconds, kPageReceiveBuffer >> 10,
              kFreezeSeconds);
  const std::vector<std::pair<std::string, const char*>> programs = ProgramsInTurn();
  std::vector<Figure> slow = {
      {"(a) answer median (s; inf: never)", "%.3f", {}},
      {"(a) answer 99% (s)", "%.3f", {}},
      {"(a) answer max (s)", "%.3f", {}},
      {"(a) unanswered commands", "%.0f", {}},
      {"(a) fewest thumbnails of one student", "%.0f", {}},
      {"(a) median thumbnails per student", "%.0f", {}},
      {"(a) longest gap of one student (s)", "%.1f", {}},
      {"(a) thumbnail age median (ms)", "%.0f", {}},
      {"(a) thumbnail age 95% (ms)", "%.0f", {}},
      {"(a) page read (MB/s)", "%.2f", {}},
      {"(a) waiting in the system between host and page, median (MB)", "%.2f", {}},
      {"(a) host resident at most (MB)", "%.0f", {}},
  };
  std::vector<Figure> frozen = {
      {"(b) reading page's answer median (s)", "%.3f", {}},
      {"(b) reading page's answer max (s)", "%.3f", {}},
      {"(b) sessions ended (NC 100, NC 3) at the reading page", "%.0f", {}},
      {"(b) sessions ended at the frozen page", "%.0f", {}},
      {"(b) help requests the frozen page missed", "%.0f", {}},
      {"(b) other messages the frozen page missed", "%.0f", {}},
      {"(b) what waited for the frozen page (MB)", "%.2f", {}},
      {"(b) the frozen page's catching up (s; -1: never)", "%.2f", {}},
      {"(b) host resident at most (MB)", "%.0f", {}},
  };
  std::map<std::string, int> slow_met, frozen_answers_met, frozen_nothing_lost;
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& program : programs) {
      const char* name = program.first.c_str();
      StreamingRound a;
      double queued_median_mb = -1, queued_max_mb = -1;
      if (!WebStreamingRun(program.second, n, &a, &queued_median_mb, &queued_max_mb)) {
        std::printf("  %s (a) could not start\n", name);
        return;
      }
      std::printf("  %-6s (a) round %d: answers median %s, 99%% %s, max %s, %lld of %lld unanswered; thumbnails per"
                  " student in %d s: fewest %lld, median %.0f, longest gap %.1f s; %lld read, age median %.0f ms, 95%%"
                  " %.0f ms, max %.0f ms; page read %.2f MB/s; waiting in the system between host and page median"
                  " %.2f MB, at most %.2f MB; host resident at most %.0f MB\n",
                  name, round, AnswerText(a.answer_median_s).c_str(), AnswerText(a.answer_p99_s).c_str(),
                  AnswerText(a.answer_max_s).c_str(), a.unanswered, a.commands, kStreamingWindowSeconds,
                  a.fewest_per_student, a.median_per_student, a.longest_gap_s, a.thumbnails, a.age_median_ms,
                  a.age_p95_ms, a.age_max_ms, a.read_mb_s, queued_median_mb, queued_max_mb, a.resident_mb);
      std::fflush(stdout);
      const double slow_values[] = {a.answer_median_s, a.answer_p99_s, a.answer_max_s,
                                    static_cast<double>(a.unanswered), static_cast<double>(a.fewest_per_student),
                                    a.median_per_student, a.longest_gap_s, a.age_median_ms, a.age_p95_ms, a.read_mb_s,
                                    queued_median_mb, a.resident_mb};
      for (size_t i = 0; i < slow.size(); ++i) slow[i].by_program[program.first].Add(slow_values[i]);
      if (a.answer_p99_s <= 0.25 && a.answer_max_s <= 1.0) ++slow_met[program.first];

      FrozenRound b;
      if (!FrozenRun(program.second, n, &b)) {
        std::printf("  %s (b) could not start\n", name);
        return;
      }
      const std::string closed =
          b.close_code == 0 ? std::string("stayed open") : "closed with code " + std::to_string(b.close_code);
      std::printf("  %-6s (b) round %d: reading page's answers during the freeze median %s, 99%% %s, max %s, %lld of"
                  " %lld unanswered; its thumbnails per student in %d s: fewest %lld, longest gap %.1f s; sessions"
                  " ended: %lld at the reading page, %lld at the frozen one; up to the marker, help requests %lld at"
                  " the reading page, %lld at the frozen one, other messages %lld and %lld; the frozen page %s, %.2f"
                  " MB had waited for it (bound 16 MiB), caught up %s after waking; host resident at most %.0f MB\n",
                  name, round, AnswerText(b.reading.answer_median_s).c_str(),
                  AnswerText(b.reading.answer_p99_s).c_str(), AnswerText(b.reading.answer_max_s).c_str(),
                  b.reading.unanswered, b.reading.commands, kFreezeSeconds, b.reading.fewest_per_student,
                  b.reading.longest_gap_s, b.ended_reading, b.ended_frozen, b.help_reading, b.help_frozen,
                  b.others_reading, b.others_frozen, closed.c_str(), b.waited_mb,
                  b.catch_up_s < 0 ? "never" : Range::Format("%.2f s", b.catch_up_s).c_str(), b.resident_mb);
      std::fflush(stdout);
      const double frozen_values[] = {b.reading.answer_median_s,
                                      b.reading.answer_max_s,
                                      static_cast<double>(b.ended_reading),
                                      static_cast<double>(b.ended_frozen),
                                      static_cast<double>(b.help_reading - b.help_frozen),
                                      static_cast<double>(b.others_reading - b.others_frozen),
                                      b.waited_mb,
                                      b.catch_up_s,
                                      b.resident_mb};
      for (size_t i = 0; i < frozen.size(); ++i) frozen[i].by_program[program.first].Add(frozen_values[i]);
      if (b.reading.answer_max_s <= 1.0) ++frozen_answers_met[program.first];
      if (b.close_code == 0 && b.catch_up_s >= 0 && b.help_frozen == b.help_reading &&
          b.others_frozen == b.others_reading && b.ended_reading == 0 && b.ended_frozen == 0) {
        ++frozen_nothing_lost[program.first];
      }
    }
  }
  PrintFigures(programs, slow);
  for (const auto& program : programs) {
    std::printf("  %s:", program.first.c_str());
    PrintGoal("(a) 99% of the answers within 0.25 s, none over 1 s", slow_met[program.first], rounds);
  }
  PrintFigures(programs, frozen);
  for (const auto& program : programs) {
    std::printf("  %s:", program.first.c_str());
    PrintGoal("(b) the reading page's answers within 1 s", frozen_answers_met[program.first], rounds);
    std::printf("  %s:", program.first.c_str());
    PrintGoal("(b) no session ended, the frozen page stayed open and got all the reading page got",
              frozen_nothing_lost[program.first], rounds);
  }
  std::fflush(stdout);
}

// n students streaming under the web host, `page_count` pages reading as fast as
// they can, the first `asking` of them asking for every student's pictures (the others
// for none, as hidden tabs); the thumbnail events counted are those of one page that
// asks (the mean of those that do).
bool WebStreamRun(const char* program, int n, int page_count, int asking, int window, Window* w,
                  bool print_pid = false, PlainBeside* beside = nullptr, Window* plain = nullptr) {
  Students students;
  WebHost host;
  std::vector<std::unique_ptr<WebPage>> pages;
  auto stop = [&] {
    for (auto& page : pages) page->Close();
    host.Stop();
    students.Stop();
  };
  if (!StartStudents(students) || !host.Start(program)) {
    stop();
    return false;
  }
  for (int i = 0; i < page_count; ++i) {
    pages.push_back(std::make_unique<WebPage>());
    if (!OpenPage(host, *pages.back(), 0)) {
      stop();
      return false;
    }
  }
  double connect_seconds = 0;
  const std::vector<int> ids = ConnectClass(*pages[0], n, &connect_seconds);
  for (int i = 0; i < asking; ++i) AskThumbnails(*pages[static_cast<size_t>(i)], ids);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every student streams by now
  if (print_pid) {
    std::printf("  the web host is process %d\n", static_cast<int>(host.pid()));
    std::fflush(stdout);
  }
  const auto events_read = [&pages, asking] {
    long long events = 0;
    for (int i = 0; i < asking; ++i) events += pages[static_cast<size_t>(i)]->Count(6);
    return events / asking;
  };
  MeasureRun(host.pid(), events_read, window, beside, w, plain);
  stop();
  return true;
}

// The figures of one console over the rounds, and its ratios to the plain one: round by
// round, and over the whole run (each side's CPU per event over all its rounds, which
// are alike in length and events), the figure that the interleaving is there for.
struct CostRow {
  CostRow(const char* row_name) : name(row_name) {}  // implicit: a row is written as its name
  std::string name;
  Range events, cpu, calls, cpu_ratio, calls_ratio;
  double paired_cpu = 0, plain_cpu = 0;  // sums over the rounds that have a ratio
  void Add(const Window& w, const Window& plain) {
    events.Add(w.events_per_second);
    cpu.Add(w.cpu_ms_per_event);
    if (w.syscalls_per_event >= 0) calls.Add(w.syscalls_per_event);
    if (plain.cpu_ms_per_event > 0) {
      cpu_ratio.Add(w.cpu_ms_per_event / plain.cpu_ms_per_event);
      paired_cpu += w.cpu_ms_per_event;
      plain_cpu += plain.cpu_ms_per_event;
    }
    if (w.syscalls_per_event >= 0 && plain.syscalls_per_event > 0) {
      calls_ratio.Add(w.syscalls_per_event / plain.syscalls_per_event);
    }
  }
  void Print(bool ratios, double goal) const {
    std::printf("  %s: events/s %s; CPU ms per event %s; system calls per event %s\n", name.c_str(),
                events.Text("%.0f").c_str(), cpu.Text("%.4f").c_str(), calls.Text("%.2f").c_str());
    if (!ratios) return;
    const long long met = std::count_if(cpu_ratio.values.begin(), cpu_ratio.values.end(),
                                        [goal](double ratio) { return ratio <= goal; });
    std::printf("    / plain, round by round: CPU %s (goal at most %.1fx: met in %lld of %zu); system calls %s\n",
                cpu_ratio.Text("%.2fx").c_str(), goal, met, cpu_ratio.values.size(),
                calls_ratio.Text("%.2fx").c_str());
    const size_t paired = cpu_ratio.values.size();
    const double run = plain_cpu > 0 ? paired_cpu / plain_cpu : 0;
    std::printf("    / plain, over the run: CPU %.4f against %.4f ms per event, %.2fx (goal at most %.1fx: %s)\n",
                paired > 0 ? paired_cpu / paired : 0, paired > 0 ? plain_cpu / paired : 0, run, goal,
                run > 0 && run <= goal ? "met" : "missed");
  }
};

void WebCostScenario(int rounds, int n) {
  const int window = 10;
  const char* program = EngineProgram();
  std::printf("webcost: %d students, one 160 x 120 thumbnail a second each; the host's CPU time per thumbnail event"
              " a page read (over %d s, from /proc), and system calls per event (over %d s more, under perf): the"
              " web host (%s --web) with pages reading their WebSocket as fast as they can, the plain console and"
              " the stdio host with their events read as fast as they come, in turn\n",
              n, window, window / 2, program);
  std::printf(" one page: web, web with one more page that asks for no picture, plain, stdio in turn\n");
  CostRow web{"web, one page"}, idle{"web, one page and one asking none"},
      plain{"plain"}, stdio{"stdio"};
  Range idle_ratio;
  for (int round = 1; round <= rounds; ++round) {
    Window w, i, p, s;
    if (!WebStreamRun(program, n, 1, 1, window, &w) || !WebStreamRun(program, n, 2, 1, window, &i) ||
        !StreamRun(KORVATH_REFERENCE_CONSOLE, n, window, &p) || !StreamRun(program, n, window, &s)) {
      std::printf("  could not start\n");
      return;
    }
    PrintWindow("web", round, w);
    PrintWindow("web+1 idle", round, i);
    PrintWindow("plain", round, p);
    PrintWindow("stdio", round, s);
    std::printf("  round %d: web / plain %s, web with an idle page / web %s, stdio / plain %s (CPU per event)\n",
                round, RatioText(w.cpu_ms_per_event, p.cpu_ms_per_event).c_str(),
                RatioText(i.cpu_ms_per_event, w.cpu_ms_per_event).c_str(),
                RatioText(s.cpu_ms_per_event, p.cpu_ms_per_event).c_str());
    std::fflush(stdout);
    web.Add(w, p);
    idle.Add(i, p);
    if (w.cpu_ms_per_event > 0) idle_ratio.Add(i.cpu_ms_per_event / w.cpu_ms_per_event);
    plain.Add(p, p);
    stdio.Add(s, p);
  }
  web.Print(true, 1.5);
  idle.Print(true, 1.5);
  std::printf("    / web with one page alone, round by round: CPU %s\n", idle_ratio.Text("%.2fx").c_str());
  stdio.Print(true, 1.5);
  plain.Print(false, 0);

  std::printf(" three pages: web (the events of one page counted), plain in turn\n");
  CostRow web3{"web, three pages"}, plain3{"plain"};
  for (int round = 1; round <= rounds; ++round) {
    Window w, p;
    if (!WebStreamRun(program, n, 3, 3, window, &w) || !StreamRun(KORVATH_REFERENCE_CONSOLE, n, window, &p)) {
      std::printf("  could not start\n");
      return;
    }
    PrintWindow("web x3", round, w);
    PrintWindow("plain", round, p);
    std::printf("  round %d: web with three pages / plain %s (CPU per event)\n", round,
                RatioText(w.cpu_ms_per_event, p.cpu_ms_per_event).c_str());
    std::fflush(stdout);
    web3.Add(w, p);
    plain3.Add(p, p);
  }
  web3.Print(true, 2.0);
  plain3.Print(false, 0);

  std::printf(" side by side: the plain console streams with a class of its own the whole time; each case is"
              " measured against it over the very same seconds (CPU only)\n");
  PlainBeside beside;
  if (!beside.Start(n)) {
    std::printf("  could not start\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every student of its class streams by now
  struct Case {
    const char* name;
    int pages, asking;  // 0 pages: the stdio host
    double goal;
    CostRow row;
  } cases[] = {
      {"web", 1, 1, 1.5, {"web, one page, side by side"}},
      {"web+1 idle", 2, 1, 1.5, {"web, one page and one asking none, side by side"}},
      {"web x3", 3, 3, 2.0, {"web, three pages, side by side"}},
      {"stdio", 0, 0, 1.5, {"stdio, side by side"}},
  };
  for (int round = 1; round <= rounds; ++round) {
    for (Case& c : cases) {
      Window w, p;
      const bool ran = c.pages > 0 ? WebStreamRun(program, n, c.pages, c.asking, window, &w, false, &beside, &p)
                                   : StreamRun(program, n, window, &w, &beside, &p);
      if (!ran) {
        std::printf("  could not start\n");
        beside.Stop();
        return;
      }
      std::printf("  %-10s round %d: CPU %.4f ms per event, the plain console beside it %.4f: %s\n", c.name, round,
                  w.cpu_ms_per_event, p.cpu_ms_per_event, RatioText(w.cpu_ms_per_event, p.cpu_ms_per_event).c_str());
      std::fflush(stdout);
      c.row.Add(w, p);
    }
  }
  beside.Stop();
  for (const Case& c : cases) c.row.Print(true, c.goal);
  std::fflush(stdout);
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
// ---- a page that pings and never reads ----

const int kPingSeconds = 60;

struct PingRound {
  double sent_mb = 0;
  double seconds = 0;
  bool let_go = false;  // a send failed: the host dropped the connection
  double resident_before_mb = 0;
  double resident_after_mb = 0;
};

bool PingRun(const char* program, int mib, PingRound* r) {
  WebHost host;
  WebPage page;
  if (!host.Start(program) || !OpenPage(host, page, 4096)) return false;
  page.Pause(true);
  // Whatever the page's reader had under way is done before the host is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  r->resident_before_mb = PeakResidentMb(host.pid());
  std::string frames;
  const std::string payload(125, 'p');
  while (frames.size() < (1u << 20)) {
    frames += static_cast<char>(0x89);
    frames += static_cast<char>(0x80 | payload.size());
    frames.append(4, '\0');  // a mask of zeros: the payload as it is
    frames += payload;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(kPingSeconds);
  double sent = 0;
  while (sent < static_cast<double>(mib) * (1 << 20) && Clock::now() < deadline) {
    if (!page.SendRaw(frames)) {
      r->let_go = true;
      break;
    }
    sent += static_cast<double>(frames.size());
  }
  r->seconds = Seconds(Clock::now() - start);
  r->sent_mb = sent / 1e6;
  r->resident_after_mb = PeakResidentMb(host.pid());
  page.Close();
  host.Stop();
  return true;
}

void PingScenario(int rounds, int mib) {
  const std::vector<std::pair<std::string, const char*>> programs = ProgramsInTurn();
  std::printf("pings: a page of the web host (no class) reads nothing and sends %d MiB of pings, 125 bytes of payload"
              " each, as fast as the host takes them, for at most %d s or until the host lets go of it\n",
              mib, kPingSeconds);
  std::vector<Figure> figures = {
      {"sent (MB)", "%.0f", {}},
      {"host resident at most, before (MB)", "%.0f", {}},
      {"host resident at most, after (MB)", "%.0f", {}},
  };
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& program : programs) {
      PingRound r;
      if (!PingRun(program.second, mib, &r)) {
        std::printf("  %s: could not start\n", program.first.c_str());
        return;
      }
      std::printf("  %-6s round %d: sent %.0f MB in %.1f s, %s; host resident at most %.0f MB before, %.0f MB after\n",
                  program.first.c_str(), round, r.sent_mb, r.seconds,
                  r.let_go ? "then the host let go of the page" : "the host kept the page", r.resident_before_mb,
                  r.resident_after_mb);
      std::fflush(stdout);
      const double values[] = {r.sent_mb, r.resident_before_mb, r.resident_after_mb};
      for (size_t i = 0; i < figures.size(); ++i) figures[i].by_program[program.first].Add(values[i]);
    }
  }
  PrintFigures(programs, figures);
}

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

// n students streaming under the web host, each of `page_count` pages asking for every
// picture, for a profiler.
void WebHoldScenario(int n, int seconds, int page_count, const char* program) {
  std::printf("hold: %d students streaming under the web host with %d pages for %d s\n", n, page_count, seconds);
  std::fflush(stdout);
  Window w;
  if (!WebStreamRun(program, n, page_count, page_count, seconds, &w, true)) {
    std::printf("hold: could not start\n");
    return;
  }
  PrintWindow("web", 1, w);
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
    const std::string which = argc > 4 ? argv[4] : "engine";
    if (which == "web") {
      WebHoldScenario(n, seconds, argc > 5 ? std::max(1, std::atoi(argv[5])) : 1, EngineProgram());
    } else {
      HoldScenario(n, seconds, which == "reference" ? KORVATH_REFERENCE_CONSOLE : EngineProgram());
    }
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
  if (what == "web") {
    WebScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 200);
    return 0;
  }
  if (what == "webcost") {
    WebCostScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    return 0;
  }
  if (what == "pings") {
    PingScenario(rounds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 512);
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
