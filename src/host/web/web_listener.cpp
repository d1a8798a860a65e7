/*
 * Binds the console's port, accepts sockets on up to two acceptors and turns each admitted one
 * into an HttpSession. Listen picks the port through ChoosePort, which reaches the sockets only
 * through AcceptorBinder, and then starts one Accept loop per open acceptor; the loops pass their
 * sockets to Admit, which enforces maxConnections. Both loops and the sessions share connections_,
 * a list without ownership or lock, so it belongs to the io_context's thread. The Listener must be
 * held by a shared_ptr before Listen runs, because Accept calls shared_from_this.
 */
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
    : io_(io), options_(std::move(options)), hub_(std::move(hub)), acceptor_(io), acceptor6_(io) {}

namespace {

// Opens, binds and listens; the first failure in `ec`, and then the acceptor is closed.
void Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  // Has to come before bind to take effect: it lets a restarted console take a port whose old
  // connections linger in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // The close reports into its own error_code, so that ec still carries the failure to the
    // caller. Listen later relies on is_open() being false here to skip an acceptor that holds
    // nothing.
    error_code ignored;
    acceptor.close(ignored);
  }
}

std::string BindError(const error_code& ec, const std::string& address, uint16_t port) {
  if (ec == asio::error::address_in_use) {
    return "port " + std::to_string(port) + " on " + address +
           " is in use: choose another with --web PORT (--web 0 takes a free one)";
  }
  if (ec == boost::system::errc::address_not_available) return address + " is not an address of this machine";
  if (ec == asio::error::access_denied) {
    return "port " + std::to_string(port) +
           " needs privileges: choose a port above 1023 with --web PORT (--web 0 takes a free one)";
  }
  return "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
}

// On [::1], address_not_available means the loopback address itself is absent, so it counts as no
// IPv6; BindError reads the same code on the configured address as a wrong address.
bool NoIpv6(const error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

// The listener's two acceptors.
class AcceptorBinder : public PortBinder {
 public:
  AcceptorBinder(tcp::acceptor& own, tcp::acceptor& ipv6, const asio::ip::address& address)
      : own_(own), ipv6_(ipv6), address_(address) {}

  error_code BindOwn(uint16_t port, uint16_t* bound) override {
    error_code ec;
    Bind(own_, tcp::endpoint(address_, port), ec);
    // With port 0 the system chooses, so the real number is read back from the socket; BindIpv6
    // needs it to take the same port.
    if (!ec) *bound = own_.local_endpoint(ec).port();
    return ec;
  }
  void ReleaseOwn() override {
    error_code ignored;
    own_.close(ignored);
  }
  error_code BindIpv6(uint16_t port) override {
    error_code ec;
    Bind(ipv6_, tcp::endpoint(asio::ip::address_v6::loopback(), port), ec);
    return ec;
  }

 private:
  tcp::acceptor& own_;
  tcp::acceptor& ipv6_;
  const asio::ip::address address_;
};

}  // namespace

// Retries apply only to port 0 with [::1] wanted; a fixed port gets one pass. With port 0 and 64
// tries, if the system gives 50000 and [::1]:50000 is in use, 50000 is released and BindOwn asks
// again. On the 64th pass the same clash returns with listening true and ipv6 false, so the own
// address stays bound. A failure of BindOwn ends the search on whichever pass it comes.
PortChoice ChoosePort(PortBinder& binder, uint16_t port, bool withIpv6, int tries) {
  PortChoice choice;
  const int most = port == 0 && withIpv6 && tries > 1 ? tries : 1;
  for (int attempt = 0; attempt < most; ++attempt) {
    ++choice.tries;
    choice.own = binder.BindOwn(port, &choice.port);
    if (choice.own) return choice;
    choice.listening = true;
    if (!withIpv6) return choice;
    choice.ipv6Error = binder.BindIpv6(choice.port);
    choice.ipv6 = !choice.ipv6Error;
    // Only a port taken on [::1] is worth another try: the next may be free there.
    if (choice.ipv6 || choice.ipv6Error != asio::error::address_in_use || attempt + 1 == most) return choice;
    // The own acceptor must be closed before the next pass, since opening one that is already open
    // fails.
    binder.ReleaseOwn();
    choice.listening = false;
  }
  return choice;
}

bool Listener::Listen(std::string* error, std::string* note) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(options_.address, ec);
  if (ec) {
    *error = "\"" + options_.address + "\" is not an IP address";
    return false;
  }
  // A browser may take "localhost" to [::1]: the console holds it too, so that no one
  // else there gets the token.
  const bool with_ipv6 = address.is_v4() && address.to_v4().is_loopback();
  AcceptorBinder binder(acceptor_, acceptor6_, address);
  const PortChoice choice = ChoosePort(binder, options_.port, with_ipv6);
  if (!choice.listening) {
    *error = BindError(choice.own, options_.address, options_.port);
    return false;
  }
  port_ = choice.port;
  if (with_ipv6 && !choice.ipv6 && note != nullptr) {
    const std::string own = options_.address + ":" + std::to_string(port_);
    const std::string at = "[::1]:" + std::to_string(port_);
    if (NoIpv6(choice.ipv6Error)) {
      *note = "this system has no IPv6: the console holds " + own + " only, not [::1]";
    } else {
      *note = (choice.ipv6Error == asio::error::address_in_use ? at + " is taken by another program"
                                                                 : "cannot hold " + at + " (" + choice.ipv6Error.message() + ")") +
              ": http://localhost:" + std::to_string(port_) + " may not reach this console; the printed address (" +
              own + ") does";
    }
  }
  Accept(acceptor_);
  if (acceptor6_.is_open()) Accept(acceptor6_);
  return true;
}

// Closing the acceptors completes their pending accepts with an error; the handlers then see
// closed_ and end instead of accepting again.
void Listener::StopAccepting() {
  closed_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  acceptor6_.close(ignored);
}

// Works from a copy, because a dropped connection may untrack itself and so erase the node that a
// loop over connections_ would be standing on.
void Listener::DropRequests() {
  std::vector<Connection*> others;
  for (Connection* connection : connections_) {
    if (!connection->IsPage()) others.push_back(connection);
  }
  for (Connection* connection : others) connection->Drop();
}

// Keeps the list position in the connection, so that Untrack erases without a search; a std::list
// iterator stays valid while other entries come and go. Tracking twice adds no second entry. The
// entry is a bare pointer, so it must be removed before the connection is destroyed.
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

// Takes one socket and then calls itself again, so an acceptor has one accept pending at a time.
// The handler's self keeps the Listener, and with it the acceptor behind from, alive until it has
// run.
void Listener::Accept(tcp::acceptor& acceptor) {
  auto self = shared_from_this();
  tcp::acceptor* from = &acceptor;
  acceptor.async_accept([self, from](error_code ec, tcp::socket socket) {
    if (self->closed_) return;
    if (!ec) self->Admit(std::move(socket));
    // Out of descriptors or memory, the process's or the system's: try again after a
    // moment rather than spinning.
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      auto timer = std::make_shared<asio::steady_timer>(self->io_, std::chrono::milliseconds(100));
      // The handler holds the timer as well, since destroying a steady_timer cancels its wait.
      timer->async_wait([self, timer, from](error_code) {
        if (!self->closed_) self->Accept(*from);
      });
      return;
    }
    self->Accept(*from);
  });
}

// With maxConnections 256 and 256 tracked, the earliest tracked connection still waiting for a
// request is dropped; once that leaves 255, the newcomer becomes the 256th. When none is waiting,
// the second size check closes the new socket instead.
void Listener::Admit(tcp::socket socket) {
  if (connections_.size() >= options_.maxConnections) {
    for (Connection* connection : connections_) {
      if (connection->waiting_for_request) {
        connection->Drop();
        // The drop may have erased this very entry, so the loop must not advance from it.
        break;
      }
    }
  }
  if (connections_.size() >= options_.maxConnections) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  // The list gets only a raw pointer and this shared_ptr ends with the function, so the session
  // has to keep itself alive from Start on.
  auto connection = std::make_shared<HttpSession>(shared_from_this(), std::move(socket));
  Track(connection.get());
  connection->Start();
}

}  // namespace web
}  // namespace host
