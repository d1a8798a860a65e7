// A demo class on this machine, for trying the console and for its end-to-end tests.
//
//   demo_students COUNT [--seed S] [--hostile N] [--flood-pictures WxH]
//                 [--flood-help COUNT:BYTES:SECONDS] [--flood-chat LINES] [--hostile-texts]
//
// The hostile options make the first N students (1 without --hostile) hostile, for tests
// of the whole console: pictures of W x H as fast as each console reads them, whatever it
// asked; every SECONDS, COUNT help requests of BYTES bytes each; in a chat, LINES chat
// lines a second; reversing and invisible characters and control characters in every text
// they send. Without them the class behaves as a class does.
//
// Starts COUNT (1 to 1000) simulated students on 127.0.0.1, writes one line
// "ready PORT PORT ..." on standard output, then one JSON line for everything a student
// receives from a console:
//   {"student":"PC-01","port":"41234","what":"lock","text":""}
// It ends (status 0) at the end of standard input, or on SIGTERM or SIGINT. Lines that
// standard output does not take wait apart, so a slow reader never holds up the students.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/classroom.h"
#include "demo/text.h"

namespace {

// Lines for standard output, written by a thread of their own.
class LineWriter {
 public:
  static constexpr size_t kMostWaiting = 16u << 20;

  LineWriter() : thread_([this] { Run(); }) {}

  void Put(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (waitingBytes_ + line.size() > kMostWaiting) {
      ++dropped_;
      return;
    }
    waitingBytes_ += line.size();
    lines_.push_back(line);
    changed_.notify_all();
  }

  // Waits up to `limit` for what waits to be written, then stops the thread; false when
  // standard output did not take everything in time (the thread is then left behind).
  bool Finish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, limit, [this] { return done_; })) return false;
    lock.unlock();
    thread_.join();
    return true;
  }

  size_t dropped() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !lines_.empty() || finishing_; });
      if (lines_.empty()) break;
      const std::string line = std::move(lines_.front());
      lines_.pop_front();
      waitingBytes_ -= line.size();
      lock.unlock();
      WriteAll(line);
      lock.lock();
    }
    done_ = true;
    changed_.notify_all();
  }

  static void WriteAll(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t put = write(STDOUT_FILENO, text.data() + at, text.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // standard output is gone: nothing more to do with the line
      at += static_cast<size_t>(put);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  size_t waitingBytes_ = 0;
  size_t dropped_ = 0;
  bool finishing_ = false;
  bool done_ = false;
  std::thread thread_;
};

int Usage(const char* problem) {
  std::fprintf(stderr,
               "demo_students: %s\n"
               "usage: demo_students COUNT [--seed S] [--hostile N] [--flood-pictures WxH]\n"
               "                     [--flood-help COUNT:BYTES:SECONDS] [--flood-chat LINES] [--hostile-texts]\n"
               "  COUNT from 1 to %d; the hostile options make the first N students (1 without --hostile) send\n"
               "  pictures of W x H (1 to 4096 each) as fast as a console reads them, whatever it asked; every\n"
               "  SECONDS (1 to 3600), COUNT help requests (1 to 1000000) of BYTES bytes (1 to 65536) each; in a\n"
               "  chat, LINES chat lines a second (1 to 100000); reversing and invisible characters and control\n"
               "  characters in every text they send\n",
               problem, demo::Classroom::kMostStudents);
  return 2;
}

bool ReadNumber(const char* text, unsigned long max, unsigned long* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long read = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || read > max) return false;
  *value = read;
  return true;
}

// "A:B:C" (or "AxB" with `separator` 'x'): each part a number from 1 to its most.
bool ReadNumbers(const char* text, char separator, const std::vector<unsigned long>& most,
                 std::vector<unsigned long>* values) {
  if (text == nullptr) return false;
  std::string rest = text;
  values->clear();
  for (size_t i = 0; i < most.size(); ++i) {
    const size_t end = i + 1 < most.size() ? rest.find(separator) : std::string::npos;
    if (i + 1 < most.size() && end == std::string::npos) return false;
    const std::string part = rest.substr(0, end);
    unsigned long value = 0;
    if (!ReadNumber(part.c_str(), most[i], &value) || value == 0) return false;
    values->push_back(value);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long count = 0, seed = 0, hostile = 0;
  if (argc < 2 || !ReadNumber(argv[1], demo::Classroom::kMostStudents, &count) || count == 0) {
    return Usage("the first argument must be the number of students");
  }
  demo::Options options;
  bool anyHostility = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    std::vector<unsigned long> numbers;
    if (option == "--hostile-texts") {
      options.hostile.texts = anyHostility = true;
      continue;
    }
    if (option == "--seed") {
      if (!ReadNumber(value, 0xFFFFFFFFul, &seed)) return Usage("--seed takes a number");
    } else if (option == "--hostile") {
      if (!ReadNumber(value, count, &hostile) || hostile == 0) return Usage("--hostile takes a number of students, 1 to COUNT");
    } else if (option == "--flood-pictures") {
      if (!ReadNumbers(value, 'x', {4096, 4096}, &numbers)) return Usage("--flood-pictures takes a size, WxH");
      options.hostile.pictureWidth = static_cast<int>(numbers[0]);
      options.hostile.pictureHeight = static_cast<int>(numbers[1]);
      anyHostility = true;
    } else if (option == "--flood-help") {
      if (!ReadNumbers(value, ':', {1000000, 65536, 3600}, &numbers)) {
        return Usage("--flood-help takes COUNT:BYTES:SECONDS");
      }
      options.hostile.helpBurst = static_cast<int>(numbers[0]);
      options.hostile.helpBytes = static_cast<int>(numbers[1]);
      options.hostile.helpEveryMs = static_cast<int>(numbers[2]) * 1000;
      anyHostility = true;
    } else if (option == "--flood-chat") {
      if (!ReadNumbers(value, ':', {100000}, &numbers)) return Usage("--flood-chat takes a number of lines a second");
      options.hostile.chatLinesPerSecond = static_cast<int>(numbers[0]);
      anyHostility = true;
    } else {
      return Usage(("unknown option " + option).c_str());
    }
    ++i;
  }
  if (hostile > 0 && !anyHostility) return Usage("--hostile needs a hostile option");
  options.seed = static_cast<uint32_t>(seed);
  options.hostile.students = anyHostility ? static_cast<int>(std::max(hostile, 1ul)) : 0;

  // SIGINT and SIGTERM are taken by the main thread through a descriptor, never by the
  // students' thread; so they are blocked before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "demo_students: cannot take signals: %s\n", std::strerror(errno));
    return 1;
  }

  std::string error;
  std::unique_ptr<demo::Classroom> classroom = demo::Classroom::Start(static_cast<int>(count), options, &error);
  if (!classroom) {
    std::fprintf(stderr, "demo_students: %s\n", error.c_str());
    return 1;
  }

  LineWriter writer;
  std::string ready = "ready";
  for (uint16_t port : classroom->Ports()) ready += " " + std::to_string(port);
  writer.Put(ready + "\n");
  const std::vector<uint16_t> ports = classroom->Ports();
  std::vector<std::string> names;
  for (size_t i = 0; i < ports.size(); ++i) names.push_back(classroom->MachineName(static_cast<int>(i)));
  classroom->SetObserver([&writer, ports, names](const demo::Received& received) {
    const size_t i = static_cast<size_t>(received.student);
    if (i >= ports.size()) return;
    writer.Put("{\"student\":" + demo::JsonQuote(names[i]) + ",\"port\":\"" + std::to_string(ports[i]) +
               "\",\"what\":" + demo::JsonQuote(received.what) + ",\"text\":" + demo::JsonQuote(received.text) + "}\n");
  });

  // Standard input is read only to see it end.
  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[1].revents & POLLIN) break;
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      char buffer[4096];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  classroom->Stop();
  classroom.reset();
  const size_t dropped = writer.dropped();
  if (dropped > 0) std::fprintf(stderr, "demo_students: %zu lines dropped: standard output was not read\n", dropped);
  if (!writer.Finish(std::chrono::seconds(2))) _exit(0);  // standard output is stuck: leave it
  close(signalFd);
  return 0;
}
