#ifndef TESTS_HOST_HOST_PIPE_H
#define TESTS_HOST_HOST_PIPE_H

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace host_test {

// A pipe whose reading end the test holds: the stream of the writing end is what the host
// writes to, as when a page starts it with pipes.
struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_end = ends[0];
    stream = fdopen(ends[1], "w");
  }
  ~Pipe() {
    CloseWritingEnd();
    CloseReadingEnd();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void CloseWritingEnd() {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
  }
  void CloseReadingEnd() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  // Every line until every writing end is closed.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> lines;
    std::string pending;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = read(read_end, buffer, sizeof(buffer))) > 0) {
      pending.append(buffer, static_cast<size_t>(got));
      size_t start = 0, end;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        lines.push_back(pending.substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
    }
    return lines;
  }

  // Reads and drops what comes until every writing end is closed, counting it in `*bytes`
  // when given; false when that has not happened within `limitMs`.
  bool DrainToTheEnd(int limitMs, size_t* bytes = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[1 << 16];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{read_end, POLLIN, 0};
      if (poll(&entry, 1, 10) <= 0) continue;
      const ssize_t got = read(read_end, buffer, sizeof(buffer));
      if (got == 0) return true;
      if (got > 0 && bytes != nullptr) *bytes += static_cast<size_t>(got);
    }
    return false;
  }

  int read_end = -1;
  std::FILE* stream = nullptr;
};

}  // namespace host_test

#endif  // TESTS_HOST_HOST_PIPE_H
