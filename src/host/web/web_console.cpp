#include "host/web/web_console.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdlib>
#include <memory>
#include <vector>

#include "demo/classroom.h"
#include "host/line_codec.h"
#include "host/open_file_limit.h"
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

std::string LoginName() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  if (const passwd* entry = getpwuid(geteuid())) {
    if (entry->pw_name != nullptr && *entry->pw_name != '\0') return entry->pw_name;
  }
  return "teacher";
}

// What lives until the process ends: engine threads may still post or log while it
// does, and find a closed server and a finished console.
Server* g_server = nullptr;
WebBrowser* g_browser = nullptr;

}  // namespace

bool ParseWebConsoleOptions(int argc, char** argv, WebConsoleOptions* options, std::string* error) {
  bool web = false;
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
    } else {
      *error = "unknown argument \"" + arg + "\"";
      return false;
    }
  }
  if (!web) {
    *error = "--demo needs --web";
    return false;
  }
  return true;
}

int RunWebConsole(const WebConsoleOptions& options) {
  boost::asio::io_context io(1);
  ServerOptions server_options;
  server_options.address = options.address;
  server_options.port = options.port;
  g_server = new Server(io, server_options);
  g_browser = new WebBrowser(g_server, stderr);
  Server& server = *g_server;
  WebBrowser& browser = *g_browser;

  std::string error;
  if (!server.Listen(&error)) {
    browser.Note("tutor_host: " + error);
    browser.Finish();
    return 1;
  }
  RaiseOpenFileLimit([&browser](const std::string& note) { browser.Note(note); });
  pp::Module* module = pp::CreateModule();
  if (module == nullptr || !module->InternalInit(&browser)) {
    browser.Note("tutor_host: the module did not start");
    browser.Finish();
    return 1;
  }
  pp::Instance* instance = module->CreateInstance(kInstanceId);
  if (instance == nullptr || !instance->Init(0, nullptr, nullptr)) {
    browser.Note("tutor_host: the instance did not start");
    delete instance;
    browser.Finish();
    return 1;
  }
  server.SetCommandRunner([instance](const std::string& text) { instance->HandleMessage(pp::Var(text)); });
  server.RunCommand("start:0:{\"UserName\":" + QuoteJson(LoginName()) + "}");

  std::unique_ptr<demo::Classroom> classroom;
  if (options.demo > 0) {
    classroom = demo::Classroom::Start(options.demo, &error);
    if (!classroom) {
      browser.Note("tutor_host: the demo class did not start: " + error);
    } else {
      for (uint16_t port : classroom->Ports()) server.RunCommand("connectClient:127.0.0.1:" + std::to_string(port));
    }
  }

  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(options.address, ec);
  if (!ec && !address.is_loopback()) {
    browser.Note("console: WARNING: listening on " + options.address + ":" + std::to_string(server.port()) +
                 ": whoever reaches this address with the token commands the class");
  }
  browser.Note("console: " + server.Address());

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  boost::asio::steady_timer closing(io);
  signals.async_wait([&](const boost::system::error_code& failed, int) {
    if (failed) return;
    // The students see the console go: every session is closed, then every page.
    for (uint32_t id : server.Sessions()) instance->HandleMessage(pp::Var("closeSession:" + std::to_string(id)));
    server.Close();
    closing.expires_after(kClosingTime);
    closing.async_wait([&io](const boost::system::error_code&) { io.stop(); });
  });
  io.run();

  server.Close();
  if (classroom) classroom->Stop();
  delete instance;
  browser.Finish();
  return 0;
}

}  // namespace web
}  // namespace host
