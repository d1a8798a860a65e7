#include "host/web/web_listener.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <utility>
#include <vector>

#include "host/web/http_session.h"

namespace host {
namespace web {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

Listener::Listener(asio::io_context& io, ServerOptions options, std::shared_ptr<PageHub> hub)
    : io_(io), options_(std::move(options)), hub_(std::move(hub)), acceptor_(io) {}

bool Listener::Listen(std::string* error) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(options_.address, ec);
  if (ec) {
    *error = "\"" + options_.address + "\" is not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (ec) {
    if (ec == asio::error::address_in_use) {
      *error = "port " + std::to_string(options_.port) + " on " + options_.address +
               " is in use: choose another with --web PORT (--web 0 takes a free one)";
    } else if (ec == boost::system::errc::address_not_available) {
      *error = options_.address + " is not an address of this machine";
    } else if (ec == asio::error::access_denied) {
      *error = "port " + std::to_string(options_.port) +
               " needs privileges: choose a port above 1023 with --web PORT (--web 0 takes a free one)";
    } else {
      *error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
    }
    error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen: " + ec.message();
    return false;
  }
  port_ = acceptor_.local_endpoint(ec).port();
  Accept();
  return true;
}

void Listener::StopAccepting() {
  closed_ = true;
  error_code ignored;
  acceptor_.close(ignored);
}

void Listener::DropRequests() {
  std::vector<Connection*> others;
  for (Connection* connection : connections_) {
    if (!connection->IsPage()) others.push_back(connection);
  }
  for (Connection* connection : others) connection->Drop();
}

void Listener::Track(Connection* connection) {
  if (connection->tracked_) return;
  connection->where_ = connections_.insert(connections_.end(), connection);
  connection->tracked_ = true;
}

void Listener::Untrack(Connection* connection) {
  if (!connection->tracked_) return;
  connections_.erase(connection->where_);
  connection->tracked_ = false;
}

void Listener::Accept() {
  auto self = shared_from_this();
  acceptor_.async_accept([self](error_code ec, tcp::socket socket) {
    if (self->closed_) return;
    if (!ec) self->Admit(std::move(socket));
    // Out of descriptors or memory, the process's or the system's: try again after a
    // moment rather than spinning.
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      auto timer = std::make_shared<asio::steady_timer>(self->io_, std::chrono::milliseconds(100));
      timer->async_wait([self, timer](error_code) {
        if (!self->closed_) self->Accept();
      });
      return;
    }
    self->Accept();
  });
}

void Listener::Admit(tcp::socket socket) {
  if (connections_.size() >= options_.maxConnections) {
    for (Connection* connection : connections_) {
      if (connection->waiting_for_request) {
        connection->Drop();
        break;
      }
    }
  }
  if (connections_.size() >= options_.maxConnections) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto connection = std::make_shared<HttpSession>(shared_from_this(), std::move(socket));
  Track(connection.get());
  connection->Start();
}

}  // namespace web
}  // namespace host
