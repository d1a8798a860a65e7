/*
 * Forwards the server's public calls to two objects: the listener, which holds the port, the
 * options and the connections, and the hub, which carries commands, messages and pages. The
 * constructor settles the token before the listener stores its options as const, so later readers
 * all get the same one. Listen comes before Address, and Close shuts down both halves, at the
 * latest from the destructor.
 */
#include "host/web/web_server.h"

#include <utility>

#include "host/web/access_checks.h"
#include "host/web/page_hub.h"
#include "host/web/web_listener.h"

namespace host {
namespace web {

// The listener admits connections, which become pages of the hub.
struct Server::Impl {
  Impl(boost::asio::io_context& io, ServerOptions options)
      : hub(std::make_shared<PageHub>(io)), listener(std::make_shared<Listener>(io, std::move(options), hub)) {}

  // Must stay declared before listener: members are initialised in declaration order, and the
  // listener's initialiser copies this pointer.
  std::shared_ptr<PageHub> hub;
  std::shared_ptr<Listener> listener;
  bool closed = false;
};

namespace {

ServerOptions WithToken(ServerOptions options) {
  if (options.token.empty()) options.token = NewToken();
  return options;
}

}  // namespace

Server::Server(boost::asio::io_context& io, ServerOptions options)
    : impl_(std::make_shared<Impl>(io, WithToken(std::move(options)))) {}

Server::~Server() { Close(); }

// WithToken has already tried NewToken, so a token still empty here means none could be made, and
// no port is opened.
bool Server::Listen(std::string* error, std::string* note) {
  if (token().empty()) {
    *error = "the system gave no randomness for the console's token";
    return false;
  }
  return impl_->listener->Listen(error, note);
}

uint16_t Server::port() const { return impl_->listener->port(); }

const std::string& Server::token() const { return impl_->listener->options().token; }

// Uses the bound port, not options.port: with port 0 configured it shows the number the system
// gave, or 0 until Listen has succeeded.
std::string Server::Address() const {
  const ServerOptions& options = impl_->listener->options();
  return "http://" + HostName(options.address) + ":" + std::to_string(port()) + "/?token=" + options.token;
}

void Server::SetCommandRunner(CommandRunner runner) { impl_->hub->SetCommandRunner(std::move(runner)); }

void Server::RunCommand(const std::string& text) { impl_->hub->Command(text); }

void Server::Post(SharedText text, const pp::MessageKey& key) { impl_->hub->Post(std::move(text), key); }

void Server::PostPicture(const pp::Picture& picture, const pp::MessageKey& key) {
  impl_->hub->PostPicture(picture, key);
}

void Server::Withdraw(uint32_t id) { impl_->hub->Withdraw(id); }

bool Server::SessionTooFast(uint32_t session) const { return impl_->hub->SessionTooFast(session); }

// CloseInbox runs on each call, the rest once. Accepting stops first, so that no connection joins
// while the others are being closed; DropRequests skips pages, so it does not cut off those
// CloseAll is closing.
void Server::Close() {
  impl_->hub->CloseInbox();
  if (impl_->closed) return;
  impl_->closed = true;
  impl_->listener->StopAccepting();
  impl_->hub->CloseAll(boost::beast::websocket::close_code::going_away, "the console is closing");
  impl_->listener->DropRequests();
}

std::vector<uint32_t> Server::Sessions() const { return impl_->hub->Sessions(); }
size_t Server::Pages() const { return impl_->hub->Pages(); }
size_t Server::MostWaiting() const { return impl_->hub->MostWaiting(); }
size_t Server::Connections() const { return impl_->listener->Connections(); }

}  // namespace web
}  // namespace host
