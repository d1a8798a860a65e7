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
  // holds [::1] on the same port; where the system has no IPv6, `note` says so.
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
