#ifndef BENCH_WEB_HOST_PROCESS_H
#define BENCH_WEB_HOST_PROCESS_H

// The host program in its web mode for benchmarks: `HOST --web 127.0.0.1:0`, a
// free port, with the port and the token taken from the line it writes on standard
// error once it listens ("console: http://127.0.0.1:PORT/?token=TOKEN"). Its
// standard error and output are read to their end as they come, so that it never
// drops a console line for want of a reader.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "bench/engine_process.h"

namespace bench {

class WebHost {
 public:
  WebHost() = default;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;
  ~WebHost() { Stop(); }

  // Starts `program` and waits (at most 10 s) until it listens.
  bool Start(const char* program) {
    child_ = Spawn({program, "--web", "127.0.0.1:0"}, 0, 0, nullptr, true);
    if (child_.pid <= 0 || child_.err < 0) {
      bench::Stop(child_);
      return false;
    }
    reader_ = std::thread([this, out = child_.out, err = child_.err] { Drain(out, err); });
    std::unique_lock<std::mutex> lock(mutex_);
    return listening_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ != 0 || ended_; }) &&
           port_ != 0;
  }

  // SIGTERM, and the end of its output.
  void Stop() {
    // The reader ends at the end of both pipes, once the child has gone; only then are
    // they closed, so that it never reads another descriptor.
    const int out = child_.out, err = child_.err;
    child_.out = child_.err = -1;
    bench::Stop(child_);
    if (reader_.joinable()) reader_.join();
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  pid_t pid() const { return child_.pid; }
  uint16_t port() {
    std::lock_guard<std::mutex> guard(mutex_);
    return port_;
  }
  std::string token() {
    std::lock_guard<std::mutex> guard(mutex_);
    return token_;
  }
  // Lines of standard error so far.
  long long ConsoleLines() const { return console_lines_.load(); }

 private:
  void Drain(int out, int err) {
    static const char kPrefix[] = "console: http://127.0.0.1:";
    std::string line;
    char chunk[65536];
    pollfd entries[2] = {{err, POLLIN, 0}, {out, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (poll(entries, 2, -1) < 0) break;
      for (pollfd& entry : entries) {
        if (entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(entry.fd, chunk, sizeof(chunk));
        if (got <= 0) {
          entry.fd = -1;  // poll skips it from here on
          --open;
          continue;
        }
        if (entry.fd != err) continue;
        for (ssize_t i = 0; i < got; ++i) {
          if (chunk[i] != '\n') {
            // Only the start of a line can be the address; the rest is counted.
            if (line.size() < 256) line += chunk[i];
            continue;
          }
          ++console_lines_;
          if (line.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0) Listening(line.substr(sizeof(kPrefix) - 1));
          line.clear();
        }
      }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
    listening_.notify_all();
  }

  // "PORT/?token=TOKEN"
  void Listening(const std::string& rest) {
    const size_t token_at = rest.find("/?token=");
    if (token_at == std::string::npos) return;
    const long port = std::atol(rest.c_str());
    if (port <= 0 || port > 65535) return;
    std::lock_guard<std::mutex> guard(mutex_);
    port_ = static_cast<uint16_t>(port);
    token_ = rest.substr(token_at + 8);
    listening_.notify_all();
  }

  Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable listening_;
  uint16_t port_ = 0;
  std::string token_;
  bool ended_ = false;
  std::atomic<long long> console_lines_{0};
};

}  // namespace bench

#endif  // BENCH_WEB_HOST_PROCESS_H
