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
};

// Reads `--web [ADDRESS:]PORT [--demo N]`; false and the fault in words.
bool ParseWebConsoleOptions(int argc, char** argv, WebConsoleOptions* options, std::string* error);

// Serves the console until SIGINT or SIGTERM; the process's exit status.
int RunWebConsole(const WebConsoleOptions& options);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_CONSOLE_H
