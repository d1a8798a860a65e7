// Stands in for the browser and the page: each line on standard input is one
// command text for the module's instance, each message the module posts is
// one line on standard output, and the browser console is standard error.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "host/line_codec.h"
#include "host/open_file_limit.h"
#include "host/stdio_browser.h"
#include "host/web/web_console.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "pp/var.h"

namespace {

constexpr PP_Instance kInstanceId = 1;

}  // namespace

int main(int argc, char** argv) {
  // The web console takes SIGINT and SIGTERM on its loop: no thread may take them first,
  // so they are blocked before any thread is made (each inherits its maker's mask).
  if (argc > 1) host::web::BlockEndSignals();
  // A reader that goes away must not end the class: its stream is dropped instead.
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1) {
    host::web::WebConsoleOptions options;
    std::string error;
    if (!host::web::ParseWebConsoleOptions(argc, argv, &options, &error)) {
      std::fprintf(stderr,
                   "tutor_host: %s\n"
                   "usage: tutor_host                                           the stdio host\n"
                   "       tutor_host --web [ADDRESS:]PORT [--demo N] [--verbose]  the console over the web\n"
                   "  --demo N    N simulated students (up to 1000) on this machine, connected at start\n"
                   "  --verbose   the console log too (every command, its secrets masked) on standard error\n",
                   error.c_str());
      return 2;
    }
    return host::web::RunWebConsole(options);
  }
  // Standard input is read only through std::cin: unbound from C's stdio, it reads a
  // block at a time instead of a character at a time (a long command took milliseconds).
  std::ios::sync_with_stdio(false);
  // The browser and the module stay for the life of the process: threads of
  // the module may still post or log while the process ends (a finished
  // browser drops their messages). Nothing, the host's own notes included,
  // waits for standard error to be read.
  host::StdioBrowser* browser = new host::StdioBrowser(stdout, stderr);
  host::RaiseOpenFileLimit([browser](const std::string& note) { browser->Note(note); });
  pp::Module* module = pp::CreateModule();
  if (module == nullptr || !module->InternalInit(browser)) {
    browser->Note("tutor_host: the module did not start");
    browser->Finish();
    return 1;
  }
  pp::Instance* instance = module->CreateInstance(kInstanceId);
  if (instance == nullptr || !instance->Init(0, nullptr, nullptr)) {
    browser->Note("tutor_host: the instance did not start");
    delete instance;
    browser->Finish();
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string text;
    if (!host::DecodeCommandLine(line, &text)) {
      browser->Note("tutor_host: dropped a line that is not one JSON string literal");
      continue;
    }
    instance->HandleMessage(pp::Var(std::move(text)));
  }

  delete instance;
  // What the page has not read yet still goes out before the host ends.
  browser->Finish();
  return 0;
}
