#ifndef HOST_WEB_WEB_SERVER_H
#define HOST_WEB_WEB_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "host/web/class_record.h"
#include "pp/browser.h"

namespace host {
namespace web {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  std::string token;  // empty: a new one
  size_t maxConnections = 256;
  std::chrono::milliseconds requestTime{10000};  // a request, from the connection or the last answer
  std::chrono::milliseconds idleTime{30000};      // a connection kept open after an answer
  std::chrono::milliseconds closeTime{30000};     // a page being closed that does not read its close
  size_t headerLimit = 64 * 1024;  // a request's header, its Cookie lines left out
  // The Cookie lines of one request: a browser sends every cookie of the machine's name,
  // other ports' too, up to 180 of 4096 bytes. They are dropped as they come.
  size_t cookieLimit = 1u << 20;
  size_t messageLimit = 1u << 20;
  size_t behindBytes = 16u << 20;  // what waits for one page, beyond its thumbnails (pongs included)
  // The system's send buffer of a page's connection (it doubles it), and the most the host
  // hands it ahead of the page: a page that reads as fast as it can gets a pace's pictures
  // in one write (a picture is about 38 KB); a slower one is handed what it reads in a short
  // while, so that an answer waits behind little.
  size_t pageSendBuffer = 256u << 10;
};

// The console's web server: the page's files, the token, and a WebSocket per page
// through which commands come in and every event goes out, each page with a queue
// of its own. Runs on the thread that runs the io_context; engine threads only hand
// events over (Post, Withdraw), never waiting for it.
class Server {
 public:
  // Runs a command text, on the server's thread.
  typedef std::function<void(const std::string&)> CommandRunner;

  Server(boost::asio::io_context& io, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false and the reason in words. `note`: what it could not hold
  // but goes on without (no IPv6 here), or empty.
  bool Listen(std::string* error, std::string* note = nullptr);
  uint16_t port() const;
  // The address to open: http://ADDRESS:PORT/?token=TOKEN.
  std::string Address() const;
  const std::string& token() const;

  void SetCommandRunner(CommandRunner runner);
  // A command as if a page had sent it: `did` to every page, then the runner. Server's thread.
  void RunCommand(const std::string& text);

  // Any thread; dropped once closed.
  void Post(SharedText text, const pp::MessageKey& key);
  // A student's picture as its bytes, made into its binary message on the caller's thread.
  void PostPicture(const pp::Picture& picture, const pp::MessageKey& key);
  void Withdraw(uint32_t id);
  // Any thread: what `session` posted waits beyond its share.
  bool SessionTooFast(uint32_t session) const;

  // Takes no more connections and closes every page (1001) and connection. Server's thread.
  void Close();

  // Server's thread.
  std::vector<uint32_t> Sessions() const;
  size_t Pages() const;
  // The most messages that wait for one page, for tests and measurements.
  size_t MostWaiting() const;
  size_t Connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_SERVER_H
