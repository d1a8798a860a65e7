/*
 * Starts the host program as a child process for a test and stops it when the object goes. The
 * constructor spawns it with standard error on a pipe and reads that pipe until the address line
 * gives the port and token. A start that fails at any step leaves the port 0, so a test checks
 * ready() before it uses the other accessors.
 */
#ifndef TESTS_HOST_WEB_HOST_PROGRAM_H
#define TESTS_HOST_WEB_HOST_PROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>

#include "support/wait_until.h"

extern char** environ;

namespace web_test {

// The host program with `--web 0`, started by the test: its port and token from the address
// line it prints. Standard error is then left unread, as a teacher's terminal may leave it.
class HostProgram {
 public:
  HostProgram() {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here stay open across the exec, while the close-on-exec originals do not
    // reach the child.
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = KORVATH_HOST_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--web"), const_cast<char*>("0"), nullptr};
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the only write end, so the pipe ends when the child does.
    close(err[1]);
    close(devnull);
    err_ = err[0];
    if (spawned_) ReadAddress();
  }
  ~HostProgram() {
    if (spawned_) {
      kill(pid_, SIGTERM);
      int status = 0;
      // A child that outlasts the wait is killed and then reaped, so none is left behind a test.
      if (!test_support::WaitForChild(pid_, &status, test_support::kGenerousWaitMs)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (err_ >= 0) close(err_);
  }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  // Whether it printed its address.
  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void ReadAddress() {
    // The slash after the port and the fixed 32 digits keep an address cut between two reads from
    // matching early.
    static const std::regex kAddress("console: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})");
    std::string seen;
    test_support::WaitUntil([&] {
      pollfd p{err_, POLLIN, 0};
      // The short poll keeps the read below from blocking when nothing has been printed.
      if (poll(&p, 1, 10) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(err_, buffer, sizeof(buffer));
      // Text gathers across reads, since the line may come in pieces or after other output.
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
      std::smatch match;
      if (!std::regex_search(seen, match, kAddress)) return false;
      port_ = static_cast<uint16_t>(std::stoi(match[1]));
      token_ = match[2];
      return true;
    });
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool spawned_ = false;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace web_test

#endif  // TESTS_HOST_WEB_HOST_PROGRAM_H
