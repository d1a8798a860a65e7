// Stands in for the browser and the page: each line on standard input is one
// command text for the module's instance, each message the module posts is
// one line on standard output, and the browser console is standard error.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "host/line_codec.h"
#include "host/stdio_browser.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "pp/var.h"

namespace {

constexpr PP_Instance kInstanceId = 1;

// Every student connection takes a descriptor: a class of hundreds must not
// stop at the common soft limit of 1024 when the system allows more.
void RaiseOpenFileLimit(host::StdioBrowser* browser) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    browser->Note("tutor_host: the open-file limit stays at " + std::to_string(static_cast<unsigned long long>(soft)));
  }
}

}  // namespace

int main() {
  // A reader that goes away must not end the class: its stream is dropped instead.
  signal(SIGPIPE, SIG_IGN);
  // Standard input is read only through std::cin: unbound from C's stdio, it reads a
  // block at a time instead of a character at a time (a long command took milliseconds).
  std::ios::sync_with_stdio(false);
  // The browser and the module stay for the life of the process: threads of
  // the module may still post or log while the process ends (a finished
  // browser drops their messages). Nothing, the host's own notes included,
  // waits for standard error to be read.
  host::StdioBrowser* browser = new host::StdioBrowser(stdout, stderr);
  RaiseOpenFileLimit(browser);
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
