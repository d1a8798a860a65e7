#include "host/web/web_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/optional.hpp>

#include <list>
#include <mutex>
#include <set>
#include <utility>

#include "host/event_queue.h"
#include "host/web/access_checks.h"
#include "host/web/console_files.h"

namespace host {
namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Field(const http::request<http::empty_body>& request, http::field name) {
  auto found = request.find(name);
  return found == request.end() ? std::string() : std::string(found->value());
}

// A connection the server counts, HTTP or WebSocket.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes it at once.
  virtual void Drop() = 0;
  virtual bool IsPage() const { return false; }
  // Still sending its request (or idle between requests): the first to go when full.
  bool waiting_for_request = true;
  std::list<Connection*>::iterator where;
};

class Page;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& context, ServerOptions opts) : io(context), options(std::move(opts)), acceptor(context) {}

  void Accept();
  void Admit(tcp::socket socket);
  void Track(Connection* connection) { connection->where = connections.insert(connections.end(), connection); }
  void Untrack(Connection* connection) {
    if (connection->where != std::list<Connection*>::iterator()) {
      connections.erase(connection->where);
      connection->where = std::list<Connection*>::iterator();
    }
  }

  // The Host values that name this console, for a connection that reached `local`.
  std::vector<std::string> AllowedHosts(const tcp::endpoint& local) const {
    const std::string port = ":" + std::to_string(listening_port);
    return {options.address + port, "127.0.0.1" + port, "localhost" + port, local.address().to_string() + port};
  }
  std::string CookieName() const { return "tutor_console_" + std::to_string(listening_port); }

  void Drain();
  void Command(const std::string& text);
  void AddPage(const std::shared_ptr<Page>& page);
  void RemovePage(Page* page) { pages.erase(page); }
  void SendAll();

  asio::io_context& io;
  ServerOptions options;
  tcp::acceptor acceptor;
  uint16_t listening_port = 0;
  bool closed = false;
  CommandRunner runner;
  ClassRecord record;
  std::list<Connection*> connections;
  std::set<Page*> pages;

  struct Item {
    SharedText text;
    pp::MessageKey key;
    uint32_t withdraw = 0;
  };
  std::mutex inbox_lock;
  std::vector<Item> inbox;  // under inbox_lock
  bool inbox_closed = false;  // under inbox_lock
  std::vector<Item> draining;
};

namespace {

typedef std::shared_ptr<Server::Impl> ImplPtr;

void AddCommonHeaders(http::fields& fields, const std::string& host) {
  fields.set(http::field::server, "tutor_host");
  fields.set("Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
             "worker-src 'self'; connect-src 'self' ws://" + host +
                 "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-Frame-Options", "DENY");
  fields.set("Referrer-Policy", "no-referrer");
  fields.set(http::field::cache_control, "no-store");
}

// One page: its WebSocket and the queue of what it has not read yet.
class Page : public Connection, public std::enable_shared_from_this<Page> {
 public:
  Page(ImplPtr server, beast::tcp_stream stream) : server_(std::move(server)), ws_(std::move(stream)), close_timer_(server_->io) {}
  ~Page() override { server_->Untrack(this); }

  void Start(http::request<http::empty_body> request) {
    waiting_for_request = false;
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = server_->options.requestTime;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_->options.messageLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    const std::string host = Field(request, http::field::host);
    ws_.set_option(websocket::stream_base::decorator(
        [host](websocket::response_type& response) { AddCommonHeaders(response, host); }));
    beast::get_lowest_layer(ws_).expires_never();
    // A page that vanishes (machine off, cable out) is noticed by the system; a page
    // that only stops reading is kept, within its bound.
    int fd = beast::get_lowest_layer(ws_).socket().native_handle();
    int on = 1, idle = 60, interval = 10, count = 6;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    // What the system holds for a page goes out before any answer: kept small (the system
    // would grow it to megabytes), so that answers wait in the page's queue, ahead of the
    // thumbnails, instead.
    int send_buffer = static_cast<int>(server_->options.pageSendBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
    auto self = shared_from_this();
    ws_.async_accept(request, [self](error_code ec) { self->Accepted(ec); });
  }

  void Drop() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    server_->RemovePage(this);
    server_->Untrack(this);
    close_timer_.cancel();
  }
  bool IsPage() const override { return true; }

  // Queues a message; Pump sends what waits.
  void Push(const SharedText& text, const pp::MessageKey& key) {
    if (closing_ || !open_) return;
    queue_.Push(text, key);
    if (queue_.OtherBytes() > server_->options.behindBytes) {
      Close(websocket::close_code(4000), "the page fell behind: reload it");
    }
  }

  void Withdraw(uint32_t id) { queue_.Withdraw(id); }
  void Send() { Pump(); }

  void Close(websocket::close_code code, const char* reason) {
    if (closing_) return;
    closing_ = true;
    queue_.Clear();
    // It takes nothing more from here on.
    server_->RemovePage(this);
    auto self = shared_from_this();
    if (!open_) {
      Drop();
      return;
    }
    ws_.async_close(websocket::close_reason(code, reason), [self](error_code) { self->Drop(); });
    // A page that reads nothing never takes its close: it is dropped after a while.
    close_timer_.expires_after(server_->options.closeTime);
    close_timer_.async_wait([self](error_code ec) {
      if (!ec) self->Drop();
    });
  }

 private:
  void Accepted(error_code ec) {
    if (ec) {
      Drop();
      return;
    }
    open_ = true;
    server_->AddPage(shared_from_this());
    Read();
  }

  void Read() {
    auto self = shared_from_this();
    ws_.async_read(in_, [self](error_code ec, size_t) { self->Received(ec); });
  }

  void Received(error_code ec) {
    if (ec) {
      // The page closed, or sent what the stream refuses (too big, not UTF-8), which the
      // stream has already answered with its close code.
      Drop();
      return;
    }
    if (!ws_.got_text()) {
      in_.consume(in_.size());
      Close(websocket::close_code::unknown_data, "binary messages are not taken");
      return;
    }
    std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (closing_) return;
    server_->Command(text);
    Read();
  }

  void Pump() {
    if (writing_ || closing_ || !open_ || queue_.Empty()) return;
    batch_.clear();
    queue_.Take(&batch_, 1);
    if (batch_.empty()) return;
    current_ = std::move(batch_.front());
    batch_.clear();
    writing_ = true;
    auto self = shared_from_this();
    ws_.async_write(asio::buffer(current_->data(), current_->size()), [self](error_code ec, size_t) {
      self->writing_ = false;
      self->current_.reset();
      if (ec) {
        self->Drop();
        return;
      }
      self->Pump();
    });
  }

  ImplPtr server_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer close_timer_;
  beast::flat_buffer in_;
  BasicEventQueue<SharedText> queue_;
  std::vector<SharedText> batch_;
  SharedText current_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
};

// One HTTP connection: requests for the page's files, the token, or a WebSocket.
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ImplPtr server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)), timer_(server_->io) {}
  ~HttpConnection() override { server_->Untrack(this); }

  void Start() {
    error_code ec;
    local_ = stream_.socket().local_endpoint(ec);
    Read(server_->options.requestTime);
  }

  void Drop() override {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    timer_.cancel();
    server_->Untrack(this);
  }

 private:
  // Each wait has its own deadline: the stream's own would close the socket before a
  // slow request could be told why it ends.
  void Arm(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    auto self = shared_from_this();
    timer_.async_wait([self](error_code ec) {
      if (ec) return;
      self->timed_out_ = true;
      error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  void Read(std::chrono::milliseconds limit) {
    waiting_for_request = true;
    timed_out_ = false;
    Arm(limit);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->options.headerLimit));
    parser_->body_limit(0);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](error_code ec, size_t) { self->Received(ec); });
  }

  void Received(error_code ec) {
    waiting_for_request = false;
    timer_.cancel();
    if (ec == http::error::end_of_stream || ec == asio::error::eof) {
      Drop();
      return;
    }
    if (timed_out_) {
      // An idle connection just goes; one that sent part of a request is told why.
      if (!parser_->got_some()) {
        Drop();
        return;
      }
      Answer(http::status::request_timeout, "The request took too long.\n", true);
      return;
    }
    if (ec == http::error::header_limit) {
      Answer(http::status::request_header_fields_too_large, "The request's header is too large.\n", true);
      return;
    }
    if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
      Answer(http::status::payload_too_large, "The console takes no request body.\n", true);
      return;
    }
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
        Answer(http::status::bad_request, "The request cannot be read.\n", true);
      } else {
        Drop();
      }
      return;
    }
    request_ = parser_->release();
    Route();
  }

  void Route() {
    host_ = Field(request_, http::field::host);
    if (!HostAllowed(host_, server_->AllowedHosts(local_))) {
      host_ = server_->options.address + ":" + std::to_string(server_->listening_port);
      Answer(http::status::forbidden, "This console answers only at its own address.\n", true);
      return;
    }
    const std::string target(request_.target());
    const std::string path = TargetPath(target);
    std::string token;
    if (QueryValue(target, "token", &token)) {
      if (!SameSecret(token, server_->options.token)) {
        Answer(http::status::forbidden, "This token is not the console's: open the address the console printed.\n",
               true);
        return;
      }
      http::response<http::string_body> response{http::status::see_other, request_.version()};
      AddCommonHeaders(response, host_);
      response.set(http::field::location, path.empty() ? "/" : path);
      response.set(http::field::set_cookie,
                   server_->CookieName() + "=" + server_->options.token + "; HttpOnly; SameSite=Strict; Path=/");
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "Signed in.\n";
      Send(std::move(response), !request_.keep_alive());
      return;
    }
    std::string cookie;
    bool has_cookie = false;
    const auto cookies = request_.equal_range(http::field::cookie);
    for (auto field = cookies.first; field != cookies.second; ++field) {
      if (CookieValue(std::string(field->value()), server_->CookieName(), &cookie)) {
        has_cookie = true;
        break;
      }
    }
    if (!has_cookie) {
      Answer(http::status::unauthorized,
             "Open the console at the address it printed when it started (with its token).\n", true);
      return;
    }
    if (!SameSecret(cookie, server_->options.token)) {
      Answer(http::status::forbidden, "This sign-in is not the console's: open the address the console printed.\n",
             true);
      return;
    }
    if (websocket::is_upgrade(request_)) {
      if (path != "/ws") {
        Answer(http::status::not_found, "Not found.\n", true);
        return;
      }
      if (!OriginAllowed(Field(request_, http::field::origin), host_)) {
        Answer(http::status::forbidden, "Only the console's own page may open its WebSocket.\n", true);
        return;
      }
      server_->Untrack(this);
      auto page = std::make_shared<Page>(server_, std::move(stream_));
      server_->Track(page.get());
      page->Start(std::move(request_));
      return;
    }
    if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
      Answer(http::status::method_not_allowed, "Only GET and HEAD are taken.\n", !request_.keep_alive());
      return;
    }
    const ConsoleFile* file = path == "/ws" ? nullptr : FindConsoleFile(path.data(), path.size());
    if (file == nullptr) {
      Answer(http::status::not_found, "Not found.\n", !request_.keep_alive());
      return;
    }
    http::response<http::string_body> response{http::status::ok, request_.version()};
    AddCommonHeaders(response, host_);
    response.set(http::field::content_type, ContentTypeOf(file->path));
    response.body().assign(reinterpret_cast<const char*>(file->data), file->size);
    response.prepare_payload();
    if (request_.method() == http::verb::head) response.body().clear();
    Send(std::move(response), !request_.keep_alive(), request_.method() == http::verb::head);
  }

  void Answer(http::status status, const char* text, bool close) {
    http::response<http::string_body> response{status, 11};
    AddCommonHeaders(response, host_.empty() ? server_->options.address + ":" + std::to_string(server_->listening_port)
                                             : host_);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    Send(std::move(response), close);
  }

  void Send(http::response<http::string_body>&& response, bool close, bool head = false) {
    if (!head) response.prepare_payload();
    response.keep_alive(!close);
    response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
    // An answer to a reader that takes nothing does not hold the connection for long.
    Arm(server_->options.requestTime);
    auto self = shared_from_this();
    auto answer = response_;
    http::async_write(stream_, *answer, [self, answer, close](error_code ec, size_t) {
      self->timer_.cancel();
      if (ec || close || self->timed_out_) {
        self->Drop();
        return;
      }
      self->Read(self->server_->options.idleTime);
    });
  }

  ImplPtr server_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  bool timed_out_ = false;
  tcp::endpoint local_;
  beast::flat_buffer buffer_;
  boost::optional<http::request_parser<http::empty_body>> parser_;
  http::request<http::empty_body> request_;
  std::shared_ptr<http::response<http::string_body>> response_;
  std::string host_;
};

}  // namespace

void Server::Impl::Accept() {
  auto self = shared_from_this();
  acceptor.async_accept([self](error_code ec, tcp::socket socket) {
    if (self->closed) return;
    if (!ec) self->Admit(std::move(socket));
    // Out of descriptors: try again after a moment rather than spinning.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      auto timer = std::make_shared<asio::steady_timer>(self->io, std::chrono::milliseconds(100));
      timer->async_wait([self, timer](error_code) {
        if (!self->closed) self->Accept();
      });
      return;
    }
    self->Accept();
  });
}

void Server::Impl::Admit(tcp::socket socket) {
  if (connections.size() >= options.maxConnections) {
    for (Connection* connection : connections) {
      if (connection->waiting_for_request) {
        connection->Drop();
        break;
      }
    }
  }
  if (connections.size() >= options.maxConnections) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto connection = std::make_shared<HttpConnection>(shared_from_this(), std::move(socket));
  Track(connection.get());
  connection->Start();
}

void Server::Impl::Drain() {
  {
    std::lock_guard<std::mutex> guard(inbox_lock);
    draining.swap(inbox);
  }
  if (draining.empty()) return;
  const int64_t now = NowMs();
  // Everything handed over meanwhile is queued first, so that a withdrawal drops what
  // was posted before it, and a page gets a thumbnail only when nothing else waits.
  for (Item& item : draining) {
    if (item.withdraw != 0) {
      for (Page* page : pages) page->Withdraw(item.withdraw);
      continue;
    }
    record.ApplyEvent(item.text, item.key, now);
    // A page that falls behind leaves the set while it is walked.
    for (auto it = pages.begin(); it != pages.end();) (*it++)->Push(item.text, item.key);
  }
  draining.clear();
  SendAll();
}

void Server::Impl::SendAll() {
  // A page that fails while sending leaves the set.
  for (auto it = pages.begin(); it != pages.end();) {
    Page* page = *it++;
    page->Send();
  }
}

void Server::Impl::Command(const std::string& text) {
  // What the engine posted before the command goes first.
  Drain();
  const int64_t now = NowMs();
  SharedText did = ClassRecord::HostMessage("did", {{"Text", text}, {"At", std::to_string(static_cast<long long>(now))}});
  record.ApplyCommand(text, did, now);
  for (auto it = pages.begin(); it != pages.end();) (*it++)->Push(did, pp::MessageKey());
  if (runner) runner(text);
  Drain();
  SendAll();
}

void Server::Impl::AddPage(const std::shared_ptr<Page>& page) {
  Drain();
  pages.insert(page.get());
  record.Snapshot([&page](const SharedText& text, const pp::MessageKey& key) { page->Push(text, key); });
  page->Send();
}

Server::Server(asio::io_context& io, ServerOptions options) : impl_(std::make_shared<Impl>(io, std::move(options))) {
  if (impl_->options.token.empty()) impl_->options.token = NewToken();
}

Server::~Server() { Close(); }

bool Server::Listen(std::string* error) {
  Impl& impl = *impl_;
  if (impl.options.token.empty()) {
    *error = "the system gave no randomness for the console's token";
    return false;
  }
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(impl.options.address, ec);
  if (ec) {
    *error = "\"" + impl.options.address + "\" is not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, impl.options.port);
  impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (ec) {
    if (ec == asio::error::address_in_use) {
      *error = "port " + std::to_string(impl.options.port) + " on " + impl.options.address +
               " is in use: choose another with --web PORT (--web 0 takes a free one)";
    } else if (ec == boost::system::errc::address_not_available) {
      *error = impl.options.address + " is not an address of this machine";
    } else if (ec == asio::error::access_denied) {
      *error = "port " + std::to_string(impl.options.port) +
               " needs privileges: choose a port above 1023 with --web PORT (--web 0 takes a free one)";
    } else {
      *error = "cannot listen on " + impl.options.address + ":" + std::to_string(impl.options.port) + ": " +
               ec.message();
    }
    error_code ignored;
    impl.acceptor.close(ignored);
    return false;
  }
  impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen: " + ec.message();
    return false;
  }
  impl.listening_port = impl.acceptor.local_endpoint(ec).port();
  impl.Accept();
  return true;
}

uint16_t Server::port() const { return impl_->listening_port; }

const std::string& Server::token() const { return impl_->options.token; }

std::string Server::Address() const {
  return "http://" + impl_->options.address + ":" + std::to_string(impl_->listening_port) + "/?token=" +
         impl_->options.token;
}

void Server::SetCommandRunner(CommandRunner runner) { impl_->runner = std::move(runner); }

void Server::RunCommand(const std::string& text) { impl_->Command(text); }

void Server::Post(SharedText text, const pp::MessageKey& key) {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> guard(impl.inbox_lock);
  if (impl.inbox_closed) return;
  const bool wake = impl.inbox.empty();
  impl.inbox.push_back(Impl::Item{std::move(text), key, 0});
  // Under the lock, so that nothing is posted to the loop once it is closed.
  if (wake) {
    std::weak_ptr<Impl> weak = impl_;
    asio::post(impl.io, [weak] {
      if (auto self = weak.lock()) self->Drain();
    });
  }
}

void Server::Withdraw(uint32_t id) {
  if (id == 0) return;
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> guard(impl.inbox_lock);
  if (impl.inbox_closed) return;
  const bool wake = impl.inbox.empty();
  impl.inbox.push_back(Impl::Item{SharedText(), pp::MessageKey(), id});
  if (wake) {
    std::weak_ptr<Impl> weak = impl_;
    asio::post(impl.io, [weak] {
      if (auto self = weak.lock()) self->Drain();
    });
  }
}

void Server::Close() {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> guard(impl.inbox_lock);
    impl.inbox_closed = true;
    impl.inbox.clear();
  }
  if (impl.closed) return;
  impl.closed = true;
  error_code ignored;
  impl.acceptor.close(ignored);
  std::vector<Page*> pages(impl.pages.begin(), impl.pages.end());
  for (Page* page : pages) page->Close(websocket::close_code::going_away, "the console is closing");
  std::vector<Connection*> others;
  for (Connection* connection : impl.connections) {
    if (!connection->IsPage()) others.push_back(connection);
  }
  for (Connection* connection : others) connection->Drop();
}

std::vector<uint32_t> Server::Sessions() const { return impl_->record.Sessions(); }
size_t Server::Pages() const { return impl_->pages.size(); }
size_t Server::Connections() const { return impl_->connections.size(); }

}  // namespace web
}  // namespace host
