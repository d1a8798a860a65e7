#ifndef HOST_WEB_WEB_LISTENER_H
#define HOST_WEB_WEB_LISTENER_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/web/web_server.h"

namespace host {
namespace web {

class PageHub;

// Binding the console's ports, behind a seam so that the choice of a port can be tried
// without sockets.
class PortBinder {
 public:
  virtual ~PortBinder() = default;
  // Binds and listens on the console's own address at `port` (0: a free one); `bound`: the port.
  virtual boost::system::error_code BindOwn(uint16_t port, uint16_t* bound) = 0;
  // Lets the own address's port go again.
  virtual void ReleaseOwn() = 0;
  // Binds and listens on [::1] at `port`.
  virtual boost::system::error_code BindIpv6(uint16_t port) = 0;
};

// What ChoosePort got.
struct PortChoice {
  bool listening = false;            // the own address is bound
  uint16_t port = 0;
  bool ipv6 = false;                 // [::1] is held on the same port too
  boost::system::error_code own;     // why the own address is not bound
  boost::system::error_code ipv6Error;  // why [::1] is not held, when wanted
  int tries = 0;                     // ports tried
};

// Ports port 0 tries for one free on both the own address and [::1].
constexpr int kPortTries = 64;

// Binds the own address at `port`, and [::1] on the same port when `withIpv6`. [::1]
// taken never keeps the console from its own address: port 0 tries other ports until
// one is free on both, at most `tries`, then keeps the last without [::1].
PortChoice ChoosePort(PortBinder& binder, uint16_t port, bool withIpv6, int tries = kPortTries);

// A connection the listener counts, HTTP or WebSocket.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes it at once.
  virtual void Drop() = 0;
  virtual bool IsPage() const { return false; }
  // Still sending its request (or idle between requests): the first to go when full.
  bool waiting_for_request = true;

 private:
  friend class Listener;
  // A list iterator tells nothing by itself: whether it is valid is kept beside it.
  bool tracked_ = false;
  std::list<Connection*>::iterator where_;
};

// Binds, accepts and admits the console's connections within their bound, and keeps
// the list of those alive, HTTP and pages. Server's thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // `hub` is the one the pages it admits join.
  Listener(boost::asio::io_context& io, ServerOptions options, std::shared_ptr<PageHub> hub);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens; false and the reason in words. On a loopback address it also
  // holds [::1] on the same port; when it cannot (no IPv6, another program there),
  // `note` says so in one line, and it goes on without.
  bool Listen(std::string* error, std::string* note = nullptr);
  // Whether it holds [::1] on its port besides its own address.
  bool HoldsIpv6Loopback() const { return acceptor6_.is_open(); }
  // Takes no more connections.
  void StopAccepting();
  // Drops every connection that is not a page.
  void DropRequests();

  // Counts a connection from now until it is dropped or destroyed.
  void Track(Connection* connection);
  void Untrack(Connection* connection);

  boost::asio::io_context& io() const { return io_; }
  const ServerOptions& options() const { return options_; }
  uint16_t port() const { return port_; }
  const std::shared_ptr<PageHub>& hub() const { return hub_; }
  size_t Connections() const { return connections_.size(); }

 private:
  void Accept(boost::asio::ip::tcp::acceptor& acceptor);
  void Admit(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  const ServerOptions options_;
  const std::shared_ptr<PageHub> hub_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::acceptor acceptor6_;  // [::1], beside a loopback address
  uint16_t port_ = 0;
  bool closed_ = false;
  std::list<Connection*> connections_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_LISTENER_H
