#ifndef HOST_WEB_WEB_CONSOLE_H
#define HOST_WEB_WEB_CONSOLE_H

#include <cstdint>
#include <string>

namespace host {
namespace web {

struct WebConsoleOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  int demo = 0;  // simulated students to start and connect
  bool verbose = false;  // the console log (every command's echo) on standard error
};

// Reads `--web [ADDRESS:]PORT [--demo N] [--verbose]`; false and the fault in words.
bool ParseWebConsoleOptions(int argc, char** argv, WebConsoleOptions* options, std::string* error);

// Blocks SIGINT and SIGTERM in the calling thread and in every thread made from it later,
// so that RunWebConsole takes them on its loop whenever they come. Call it first thing in
// main, before any thread is made.
void BlockEndSignals();

// Serves the console until SIGINT or SIGTERM (blocked by BlockEndSignals); the process's
// exit status.
int RunWebConsole(const WebConsoleOptions& options);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_CONSOLE_H
