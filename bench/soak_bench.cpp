// The engine over a long day: how many sessions one "start" can serve, and
// the memory each ended session leaves behind. The engine's host program runs
// as a black box (commands in, events out) in a network namespace with only
// the loopback up (the program runs itself again there).
//
//   soak_bench [refused|full|both] [SESSIONS [IN_FLIGHT [WARM_UP [EVERY]]]]
//
// refused: connects to a loopback port where nothing listens; each session
//   should end with NC 3 -102.
// full: connects to the fake students (bench/fake_students.cpp), spread over
//   1000 loopback addresses; each session should reach NC 4, and the page
//   then ends it with closeSession.
// both (the default): refused, then full, each under an engine of its own.
// After one "start" and WARM_UP sessions (1000) of the same kind, SESSIONS
// (70000) sessions end, at most IN_FLIGHT (256) at once. Every EVERY (5000)
// sessions the sending pauses until all in flight have ended, and the host's
// memory (Rss and Private_Dirty of /proc/PID/smaps_rollup), descriptors and
// threads are read: bytes per session are the growth since the warm-up over
// the sessions since. Every session is counted by the event that ended it
// and its code, with the lowest number (counted from the "start", in the
// order of their NC 1) of the sessions that ended so. Then, once the handshake
// limits of those sessions have fallen due, a second round of as many: its
// growth is what each session leaves for good.
// SOAK_BENCH_HOST names another build's host program to run as the engine;
// SOAK_BENCH_LOG a file for the host's standard error (the console log).
//
// Not run by CI. Figures go to standard output.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "bench/engine_process.h"

namespace {

using bench::Clock;
using bench::Console;
using bench::Seconds;

const int kRefusedPort = 5409;  // nothing listens there
const int kStudentPort = 5405;
// Full sessions go round this many student addresses, so that a connection
// closed a moment ago does not stand in the way of the next one's ports.
const int kStudentAddresses = 1000;
// Sessions still without an outcome this long after the last outcome are
// given up (the engine's own limits end a session within 30 s).
const std::chrono::seconds kQuietLimit(45);
// Each connected student session leaves a small timer behind it (its handshake limit, 30 s)
// until the limit falls due: a second round after this long shows what stays for good.
const std::chrono::seconds kLimitsDue(32);

enum class Kind { kRefused, kFull };

const char* KindName(Kind kind) { return kind == Kind::kRefused ? "refused" : "full"; }
const char* Expected(Kind kind) { return kind == Kind::kRefused ? "NC 3 -102" : "NC 4"; }

// The engine's host program: this build's, or another build's named by
// SOAK_BENCH_HOST (to measure a fix on the same load).
const char* EngineProgram() {
  const char* other = std::getenv("SOAK_BENCH_HOST");
  return other != nullptr && other[0] != '\0' ? other : KORVATH_HOST_PROGRAM;
}

const char* LogPath() {
  const char* path = std::getenv("SOAK_BENCH_LOG");
  return path != nullptr && path[0] != '\0' ? path : "/dev/null";
}

// ---- the host process as /proc shows it ----

struct Reading {
  long long rss_kb = -1;
  long long dirty_kb = -1;  // Private_Dirty
  int fds = -1;
  int threads = -1;
  double cpu_seconds = 0;
};

// The number after "name:" in a /proc file of "name: value" lines, or -1.
long long ProcField(pid_t pid, const char* file, const char* name) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), file);
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) return -1;
  const size_t length = std::strlen(name);
  long long value = -1;
  char line[256];
  while (std::fgets(line, sizeof(line), in)) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      value = std::atoll(line + length + 1);
      break;
    }
  }
  std::fclose(in);
  return value;
}

int OpenDescriptors(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/fd", static_cast<int>(pid));
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

Reading Read(pid_t pid) {
  Reading r;
  r.rss_kb = ProcField(pid, "smaps_rollup", "Rss");
  r.dirty_kb = ProcField(pid, "smaps_rollup", "Private_Dirty");
  r.threads = static_cast<int>(ProcField(pid, "status", "Threads"));
  r.fds = OpenDescriptors(pid);
  r.cpu_seconds = bench::CpuSeconds(pid);
  return r;
}

double BytesPer(long long kb_after, long long kb_before, long long sessions) {
  return sessions > 0 ? 1024.0 * static_cast<double>(kb_after - kb_before) / static_cast<double>(sessions) : 0.0;
}

// ---- reading events ----

// "Data" of an event: a string's characters, or an object's text.
std::string_view DataOf(std::string_view event) {
  const size_t at = event.find("\"Data\":");
  if (at == std::string_view::npos) return {};
  std::string_view data = event.substr(at + 7);
  if (!data.empty() && data.back() == '}') data.remove_suffix(1);  // the event's own end
  if (data.size() >= 2 && data.front() == '"' && data.back() == '"') data = data.substr(1, data.size() - 2);
  return data;
}

// The value of a string member of an object's text.
std::string_view MemberOf(std::string_view object, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  const size_t at = object.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = object.substr(at + key.size());
  return rest.substr(0, rest.find('"'));
}

// The name an event that ends a session is counted under; empty for events
// that end none. NC 4 ends it for the count: the page closes it then.
std::string OutcomeOf(int nc, std::string_view event) {
  const std::string code = "NC " + std::to_string(nc);
  switch (nc) {
    case 3:
    case 5:
      return code + " " + std::string(DataOf(event));
    case 100:
      return code + " " + std::string(MemberOf(DataOf(event), "SocketError"));
    case 4:
    case 9:
    case 30:
      return code;
    default:
      return {};
  }
}

// ---- sessions ----

class Soak {
 public:
  // Before `console` starts, so that its reader thread finds the hook set.
  Soak(Console& console, Kind kind) : console_(console), kind_(kind) {
    console_.on_event = [this](int nc, int id, std::string_view text, Clock::time_point) { OnEvent(nc, id, text); };
  }

  // Starts `n` sessions, at most `in_flight` at once, and waits until all
  // have ended; false when some gave no outcome within kQuietLimit of the
  // last one (they are then no longer waited for).
  bool Run(long long n, long long in_flight) {
    std::unique_lock<std::mutex> lock(mutex_);
    long long started = 0;
    long long ended_seen = ended_;
    Clock::time_point progress = Clock::now();
    for (;;) {
      while (!to_close_.empty()) {
        const int id = to_close_.front();
        to_close_.pop_front();
        lock.unlock();
        console_.Send("closeSession:" + std::to_string(id));
        lock.lock();
      }
      if (ended_ != ended_seen) {
        ended_seen = ended_;
        progress = Clock::now();
      }
      const long long flying = std::max(0LL, sent_ - ended_ - abandoned_);
      if (started < n && flying < in_flight) {
        const long long number = sent_++;
        ++started;
        lock.unlock();
        console_.Send(ConnectCommand(number));
        lock.lock();
        continue;
      }
      if (started == n && flying == 0 && to_close_.empty()) return true;
      if (Clock::now() - progress > kQuietLimit) {
        abandoned_ = sent_ - ended_;
        return false;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  long long Unexpected() {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = outcomes_.find(Expected(kind_));
    return ended_ - (it == outcomes_.end() ? 0 : it->second.count);
  }

  void PrintCounts() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::printf("  outcomes of %lld sessions since the start (warm-up included):\n", sent_);
    for (const auto& entry : outcomes_) {
      std::printf("    %-22s %7lld  (lowest: session %lld)\n", entry.first.c_str(), entry.second.count,
                  entry.second.first);
    }
    if (sent_ > ended_) std::printf("    %-22s %7lld\n", "no outcome", sent_ - ended_);
    if (out_of_order_ > 0) std::printf("  outcomes that came before their NC 1: %lld\n", out_of_order_);
    if (reissued_ > 0) std::printf("  NC 1 with an id whose session had not ended: %lld\n", reissued_);
    for (const auto& entry : early_) strays_[entry.second.key] += 1;
    for (const auto& entry : strays_) {
      std::printf("  ending events for no live session: %s x %lld\n", entry.first.c_str(), entry.second);
    }
    early_.clear();
    strays_.clear();
    std::string others;
    for (const auto& entry : others_) {
      others += (others.empty() ? "" : ", ") + entry.first + " x " + std::to_string(entry.second);
    }
    if (!others.empty()) std::printf("  other events: %s\n", others.c_str());
  }

 private:
  struct Outcome {
    long long count = 0;
    long long first = 0;  // the lowest session number from the start
  };
  struct Early {
    std::string key;
    long long at = 0;  // events_ when it came
  };

  std::string ConnectCommand(long long number) const {
    if (kind_ == Kind::kRefused) return "connectClient:127.0.0.1:" + std::to_string(kRefusedPort);
    return "connectClient:" + bench::StudentAddress(static_cast<int>(number % kStudentAddresses)) + ":" +
           std::to_string(kStudentPort);
  }

  void OnEvent(int nc, int id, std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++events_;
    if (nc == 1) {
      ++created_;
      if (live_.count(id) != 0) ++reissued_;
      live_[id] = created_;
      const auto early = early_.find(id);
      if (early != early_.end()) {
        // An outcome a few events before its NC 1 is its own; one from long
        // ago belonged to an earlier session with this id.
        if (events_ - early->second.at < 1000) {
          ++out_of_order_;
          const std::string key = early->second.key;
          early_.erase(early);
          End(key, id);
          return;
        }
        strays_[early->second.key] += 1;
        early_.erase(early);
      }
      return;
    }
    const std::string key = OutcomeOf(nc, text);
    if (key.empty()) {
      ++others_["NC " + std::to_string(nc)];
      return;
    }
    if (id == 0) {
      // No session was made: no NC 1 came, nor will.
      Count(key + " (ID 0)", ended_ + 1);
      return;
    }
    if (live_.count(id) == 0) {
      const auto old = early_.find(id);
      if (old != early_.end()) strays_[old->second.key] += 1;
      early_[id] = Early{key, events_};
      return;
    }
    End(key, id);
  }

  void End(const std::string& key, int id) {
    const auto it = live_.find(id);
    const long long number = it->second;
    live_.erase(it);
    if (key == "NC 4") to_close_.push_back(id);
    Count(key, number);
  }

  void Count(const std::string& key, long long number) {
    Outcome& outcome = outcomes_[key];
    if (outcome.count++ == 0 || number < outcome.first) outcome.first = number;
    ++ended_;
    changed_.notify_all();
  }

  Console& console_;
  const Kind kind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long long sent_ = 0;
  long long ended_ = 0;
  long long abandoned_ = 0;
  long long created_ = 0;
  long long events_ = 0;
  long long out_of_order_ = 0;
  long long reissued_ = 0;
  std::unordered_map<int, long long> live_;  // id to the session's number
  std::unordered_map<int, Early> early_;
  std::map<std::string, long long> strays_;
  std::map<std::string, Outcome> outcomes_;
  std::map<std::string, long long> others_;
  std::deque<int> to_close_;
};

// ---- the run ----

struct Options {
  bool refused = true;
  bool full = true;
  long long sessions = 70000;
  long long in_flight = 256;
  long long warm_up = 1000;
  long long every = 5000;
};

const std::chrono::milliseconds kSettle(300);  // for the engine's threads to finish what an end left them

void PrintRow(long long sessions, double run_seconds, const Reading& r, const Reading& base, const Reading& previous,
              long long previous_sessions, long long unexpected) {
  std::printf("  %8lld %8.1f %9.1f %9.1f %9.0f %9.0f %9.0f %9.0f %5d %7d %10lld\n", sessions, run_seconds,
              static_cast<double>(r.rss_kb) / 1024.0, static_cast<double>(r.dirty_kb) / 1024.0,
              BytesPer(r.rss_kb, base.rss_kb, sessions), BytesPer(r.dirty_kb, base.dirty_kb, sessions),
              BytesPer(r.rss_kb, previous.rss_kb, sessions - previous_sessions),
              BytesPer(r.dirty_kb, previous.dirty_kb, sessions - previous_sessions), r.fds, r.threads, unexpected);
  std::fflush(stdout);
}

bool SoakKind(Kind kind, const Options& options) {
  std::printf("%s: %lld sessions after a warm-up of %lld, at most %lld in flight; each should end with %s\n",
              KindName(kind), options.sessions, options.warm_up, options.in_flight, Expected(kind));
  std::fflush(stdout);
  bench::Students students;
  if (kind == Kind::kFull &&
      !students.Start({KORVATH_FAKE_STUDENTS, "--port", std::to_string(kStudentPort)})) {
    std::printf("  the fake students did not start\n");
    return false;
  }
  Console console;
  Soak soak(console, kind);
  if (!console.Start(EngineProgram(), 0, 0, LogPath())) {
    std::printf("  the host did not start\n");
    students.Stop();
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Reading at_start = Read(console.pid());

  bool complete = soak.Run(options.warm_up, options.in_flight);
  std::this_thread::sleep_for(kSettle);
  const Reading base = Read(console.pid());
  std::printf("  after start: Rss %.1f MiB, Private_Dirty %.1f MiB, %d descriptors, %d threads\n",
              static_cast<double>(at_start.rss_kb) / 1024.0, static_cast<double>(at_start.dirty_kb) / 1024.0,
              at_start.fds, at_start.threads);
  std::printf("  after warm-up: Rss %.1f MiB, Private_Dirty %.1f MiB, %d descriptors, %d threads; %lld unexpected\n",
              static_cast<double>(base.rss_kb) / 1024.0, static_cast<double>(base.dirty_kb) / 1024.0, base.fds,
              base.threads, soak.Unexpected());
  std::printf("  (sessions since warm-up; bytes per session of Rss and Private_Dirty since warm-up, and over the\n"
              "   last stretch; unexpected outcomes since the start)\n");
  std::printf("  %8s %8s %9s %9s %9s %9s %9s %9s %5s %7s %10s\n", "sessions", "run s", "Rss MiB", "dirty MiB",
              "B/s Rss", "B/s dirty", "last Rss", "last dirt", "fds", "threads", "unexpected");

  Reading previous = base, healthy = base;
  long long done = 0, previous_done = 0, healthy_done = 0;
  double run_seconds = 0;
  while (done < options.sessions) {
    const long long chunk = std::min(options.every, options.sessions - done);
    const Clock::time_point began = Clock::now();
    complete = soak.Run(chunk, options.in_flight) && complete;
    run_seconds += Seconds(Clock::now() - began);
    done += chunk;
    std::this_thread::sleep_for(kSettle);
    const Reading r = Read(console.pid());
    const long long unexpected = soak.Unexpected();
    PrintRow(done, run_seconds, r, base, previous, previous_done, unexpected);
    if (unexpected == 0) {
      healthy = r;
      healthy_done = done;
    }
    previous = r;
    previous_done = done;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Reading end = Read(console.pid());

  std::printf("  %lld sessions in %.1f s (%.0f a second), the host's CPU %.1f us a session%s\n", done, run_seconds,
              run_seconds > 0 ? static_cast<double>(done) / run_seconds : 0.0,
              done > 0 ? 1e6 * (previous.cpu_seconds - base.cpu_seconds) / static_cast<double>(done) : 0.0,
              complete ? "" : "; some sessions never ended");
  soak.PrintCounts();
  std::printf("  bytes per session since warm-up, 2 s after the last: Rss %.0f, Private_Dirty %.0f (Rss %+.1f MiB,"
              " Private_Dirty %+.1f MiB)\n",
              BytesPer(end.rss_kb, base.rss_kb, done), BytesPer(end.dirty_kb, base.dirty_kb, done),
              static_cast<double>(end.rss_kb - base.rss_kb) / 1024.0,
              static_cast<double>(end.dirty_kb - base.dirty_kb) / 1024.0);
  if (healthy_done < done) {
    std::printf("  up to the last checkpoint with only expected outcomes (%lld sessions since warm-up): Rss %.0f,"
                " Private_Dirty %.0f bytes per session\n",
                healthy_done, BytesPer(healthy.rss_kb, base.rss_kb, healthy_done),
                BytesPer(healthy.dirty_kb, base.dirty_kb, healthy_done));
  }
  std::printf("  descriptors: %d after start, %d after warm-up, %d at the end; threads: %d, %d, %d\n", at_start.fds,
              base.fds, end.fds, at_start.threads, base.threads, end.threads);

  // Freed memory is kept by the allocator for reuse, so what stays for good shows as the
  // growth over a second round.
  std::this_thread::sleep_for(kLimitsDue);
  const Reading settled = Read(console.pid());
  const long long unexpectedBefore = soak.Unexpected();
  for (long long again = 0; again < options.sessions;) {
    const long long chunk = std::min(options.every, options.sessions - again);
    complete = soak.Run(chunk, options.in_flight) && complete;
    again += chunk;
  }
  std::this_thread::sleep_for(kSettle);
  const Reading second = Read(console.pid());
  std::printf("  a second round of %lld sessions, %lld s after the first (its handshake limits fallen due): Rss %.0f,"
              " Private_Dirty %.0f bytes per session (Rss %+.1f MiB); %lld unexpected; %d descriptors\n\n",
              options.sessions, static_cast<long long>(kLimitsDue.count()),
              BytesPer(second.rss_kb, settled.rss_kb, options.sessions),
              BytesPer(second.dirty_kb, settled.dirty_kb, options.sessions),
              static_cast<double>(second.rss_kb - settled.rss_kb) / 1024.0, soak.Unexpected() - unexpectedBefore,
              second.fds);
  std::fflush(stdout);
  console.Stop();
  students.Stop();
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc > 1) {
    const std::string kind = argv[1];
    if (kind == "refused") {
      options->full = false;
    } else if (kind == "full") {
      options->refused = false;
    } else if (kind != "both") {
      return false;
    }
  }
  long long* numbers[] = {&options->sessions, &options->in_flight, &options->warm_up, &options->every};
  for (int i = 2; i < argc; ++i) {
    if (i - 2 >= 4) return false;
    char* end = nullptr;
    const long long value = std::strtoll(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || value < 0 || (i != 4 && value == 0)) return false;
    *numbers[i - 2] = value;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: soak_bench [refused|full|both] [SESSIONS [IN_FLIGHT [WARM_UP [EVERY]]]]\n");
    return 2;
  }
  if (!bench::InLoopbackNamespace()) return bench::RunInLoopbackNamespace(argc, argv, "soak_bench");
  signal(SIGPIPE, SIG_IGN);
  std::printf("engine: %s\n", EngineProgram());
  bool ok = true;
  if (options.refused) ok = SoakKind(Kind::kRefused, options) && ok;
  if (options.full) ok = SoakKind(Kind::kFull, options) && ok;
  return ok ? 0 : 1;
}
