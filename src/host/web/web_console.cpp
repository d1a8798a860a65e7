#include "host/web/web_console.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "demo/classroom.h"
#include "host/line_codec.h"
#include "host/open_file_limit.h"
#include "host/web/sign_in_file.h"
#include "host/web/web_browser.h"
#include "host/web/web_server.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "pp/var.h"

namespace host {
namespace web {

namespace {

constexpr PP_Instance kInstanceId = 1;
// How long the end gives the students' connections and the pages to be closed.
constexpr std::chrono::milliseconds kClosingTime{400};
// Demo students connected per turn of the loop: a signal waits for one batch at most.
constexpr size_t kConnectBatch = 20;

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

bool ReadNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty() || text.size() > 7) return false;
  long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// What lives until the process ends: engine threads may still post or log while it
// does, and find a closed server and a finished console.
Server* g_server = nullptr;
WebBrowser* g_browser = nullptr;

// One run of the console: its start, which hands over to the loop as soon as it can, and
// its end, the one way out whatever happened.
class WebConsole {
 public:
  WebConsole(boost::asio::io_context& io, Server& server, WebBrowser& browser, const WebConsoleOptions& options)
      : io_(io), server_(server), browser_(browser), options_(options), signals_(io), closing_(io) {}
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // Everything up to the loop; false once the host cannot serve (said on the console).
  bool Start() {
    // Signals are read from a descriptor on the loop: one that came before (even before
    // the server listens) waits there and is acted on as soon as the loop runs.
    BlockEndSignals();
    const sigset_t signals = EndSignals();
    const int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return Fail(std::string("cannot take signals: ") + std::strerror(errno));
    boost::system::error_code ec;
    signals_.assign(fd, ec);
    if (ec) {
      close(fd);
      return Fail("cannot take signals: " + ec.message());
    }
    WaitForSignal();

    std::string error;
    std::string note;
    if (!server_.Listen(&error, &note)) return Fail(error);
    if (!note.empty()) browser_.Note("tutor_host: " + note);
    // Removed by End, however the run ends from here on.
    if (!signIn_.Write(server_.Address(), SignInPlacesFromEnvironment(), &error)) {
      browser_.Note("tutor_host: no sign-in file (" + error + "): open the console's address below");
    }
    RaiseOpenFileLimit([this](const std::string& note) { browser_.Note(note); });
    pp::Module* module = pp::CreateModule();
    if (module == nullptr || !module->InternalInit(&browser_)) return Fail("the module did not start");
    instance_ = module->CreateInstance(kInstanceId);
    if (instance_ == nullptr || !instance_->Init(0, nullptr, nullptr)) return Fail("the instance did not start");
    pp::Instance* instance = instance_;
    server_.SetCommandRunner([instance](const std::string& text) { instance->HandleMessage(pp::Var(text)); });
    // The teacher's name comes from the page, which asks it: never the login name.
    server_.RunCommand("start:0:{}");

    if (options_.demo > 0) {
      classroom_ = demo::Classroom::Start(options_.demo, &error);
      if (!classroom_) browser_.Note("tutor_host: the demo class did not start: " + error);
    }
    boost::asio::post(io_, [this] { ConnectSome(); });
    return true;
  }

  // Closes the server and stops what the run started; `status`.
  int End(int status) {
    signIn_.Remove();
    server_.Close();
    if (classroom_) classroom_->Stop();
    delete instance_;
    instance_ = nullptr;
    browser_.Finish();
    return status;
  }

 private:
  bool Fail(const std::string& what) {
    browser_.Note("tutor_host: " + what);
    return false;
  }

  void WaitForSignal() {
    signals_.async_read_some(boost::asio::buffer(&signal_, sizeof(signal_)),
                             [this](const boost::system::error_code& failed, size_t) {
                               if (failed == boost::asio::error::operation_aborted) return;
                               if (failed == boost::asio::error::interrupted) {
                                 WaitForSignal();
                                 return;
                               }
                               Close();
                             });
  }

  // Connects the next batch of the demo class, then lets the loop turn; once all are
  // asked for, the address: the last line of the start.
  void ConnectSome() {
    if (closing_started_) return;
    const size_t total = classroom_ ? classroom_->Ports().size() : 0;
    for (size_t end = std::min(total, connected_ + kConnectBatch); connected_ < end; ++connected_) {
      server_.RunCommand("connectClient:127.0.0.1:" + std::to_string(classroom_->Ports()[connected_]));
    }
    if (connected_ < total) {
      boost::asio::post(io_, [this] { ConnectSome(); });
      return;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(options_.address, ec);
    if (!ec && !address.is_loopback()) {
      browser_.Note("console: WARNING: listening on " + options_.address + ":" + std::to_string(server_.port()) +
                    ": whoever reaches this address with the token commands the class");
    }
    if (!signIn_.path().empty()) browser_.Note("sign-in file: " + signIn_.Url());
    browser_.Note("console: " + server_.Address());
  }

  // The students see the console go: every session is closed, then every page.
  void Close() {
    if (closing_started_) return;
    closing_started_ = true;
    // Behind what the engine has already handed over, so that every session it has
    // announced is known.
    boost::asio::post(io_, [this] {
      for (uint32_t id : server_.Sessions()) instance_->HandleMessage(pp::Var("closeSession:" + std::to_string(id)));
      server_.Close();
      closing_.expires_after(kClosingTime);
      closing_.async_wait([this](const boost::system::error_code&) { io_.stop(); });
    });
  }

  boost::asio::io_context& io_;
  Server& server_;
  WebBrowser& browser_;
  const WebConsoleOptions options_;
  boost::asio::posix::stream_descriptor signals_;
  signalfd_siginfo signal_{};
  boost::asio::steady_timer closing_;
  pp::Instance* instance_ = nullptr;
  std::unique_ptr<demo::Classroom> classroom_;
  SignInFile signIn_;
  size_t connected_ = 0;  // demo students asked for so far
  bool closing_started_ = false;
};

}  // namespace

bool ParseWebConsoleOptions(int argc, char** argv, WebConsoleOptions* options, std::string* error) {
  bool web = false;
  std::string needsWeb;  // the first option that means nothing without --web
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--web" || arg == "--demo") && i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    if (arg == "--web") {
      std::string value = argv[++i];
      size_t colon = value.rfind(':');
      std::string port = value;
      if (colon != std::string::npos) {
        options->address = value.substr(0, colon);
        port = value.substr(colon + 1);
        boost::system::error_code ec;
        boost::asio::ip::make_address_v4(options->address, ec);
        if (ec) {
          *error = "\"" + options->address + "\" is not an IPv4 address: write --web ADDRESS:PORT, as 127.0.0.1:8080";
          return false;
        }
      }
      long number = 0;
      if (!ReadNumber(port, 0, 65535, &number)) {
        *error = "\"" + port + "\" is not a port: give 0 to 65535 (0 takes a free one)";
        return false;
      }
      options->port = static_cast<uint16_t>(number);
      web = true;
    } else if (arg == "--demo") {
      long number = 0;
      if (!ReadNumber(argv[++i], 0, 1000, &number)) {
        *error = "--demo takes a number of students from 0 to 1000";
        return false;
      }
      options->demo = static_cast<int>(number);
      if (needsWeb.empty()) needsWeb = arg;
    } else if (arg == "--verbose") {
      options->verbose = true;
      if (needsWeb.empty()) needsWeb = arg;
    } else {
      *error = "unknown argument \"" + arg + "\"";
      return false;
    }
  }
  if (!web) {
    *error = needsWeb + " needs --web";
    return false;
  }
  return true;
}

void BlockEndSignals() {
  const sigset_t signals = EndSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int RunWebConsole(const WebConsoleOptions& options) {
  boost::asio::io_context io(1);
  ServerOptions server_options;
  server_options.address = options.address;
  server_options.port = options.port;
  g_server = new Server(io, server_options);
  g_browser = new WebBrowser(g_server, stderr, options.verbose);
  WebConsole console(io, *g_server, *g_browser, options);
  if (!console.Start()) return console.End(1);
  io.run();
  return console.End(0);
}

}  // namespace web
}  // namespace host
