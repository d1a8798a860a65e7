#include "host/web/http_session.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

#include "host/web/access_checks.h"
#include "host/web/console_files.h"
#include "host/web/page_session.h"
#include "host/web/web_headers.h"

namespace host {
namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

std::string Field(const http::request<http::empty_body>& request, http::field name) {
  auto found = request.find(name);
  return found == request.end() ? std::string() : std::string(found->value());
}

}  // namespace

HttpSession::HttpSession(std::shared_ptr<Listener> listener, tcp::socket socket)
    : listener_(std::move(listener)), stream_(std::move(socket)), timer_(listener_->io()) {}

HttpSession::~HttpSession() { listener_->Untrack(this); }

void HttpSession::Start() {
  error_code ec;
  local_ = stream_.socket().local_endpoint(ec);
  Read(listener_->options().requestTime);
}

void HttpSession::Drop() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  Disarm();
  listener_->Untrack(this);
}

std::vector<std::string> HttpSession::AllowedHosts() const {
  const std::string port = ":" + std::to_string(listener_->port());
  return {listener_->options().address + port, "127.0.0.1" + port, "localhost" + port,
          local_.address().to_string() + port};
}

std::string HttpSession::CookieName() const { return "tutor_console_" + std::to_string(listener_->port()); }

std::string HttpSession::OwnHost() const {
  return listener_->options().address + ":" + std::to_string(listener_->port());
}

// Each wait has its own deadline: the stream's own would close the socket before a
// slow request could be told why it ends.
void HttpSession::Arm(std::chrono::milliseconds limit) {
  timer_.expires_after(limit);
  const uint64_t wait = ++wait_;
  auto self = shared_from_this();
  timer_.async_wait([self, wait](error_code ec) {
    if (ec || wait != self->wait_) return;
    self->timed_out_ = true;
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

void HttpSession::Disarm() {
  ++wait_;
  timer_.cancel();
}

void HttpSession::Read(std::chrono::milliseconds limit) {
  waiting_for_request = true;
  timed_out_ = false;
  Arm(limit);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(listener_->options().headerLimit));
  parser_->body_limit(0);
  auto self = shared_from_this();
  http::async_read(stream_, buffer_, *parser_, [self](error_code ec, size_t) { self->Received(ec); });
}

void HttpSession::Received(error_code ec) {
  waiting_for_request = false;
  Disarm();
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

void HttpSession::Route() {
  host_ = Field(request_, http::field::host);
  if (!HostAllowed(host_, AllowedHosts())) {
    host_ = OwnHost();
    Answer(http::status::forbidden, "This console answers only at its own address.\n", true);
    return;
  }
  const std::string target(request_.target());
  const std::string path = TargetPath(target);
  const std::string& secret = listener_->options().token;
  std::string token;
  if (QueryValue(target, "token", &token)) {
    if (!SameSecret(token, secret)) {
      Answer(http::status::forbidden, "This token is not the console's: open the address the console printed.\n",
             true);
      return;
    }
    SignIn(path);
    return;
  }
  std::string cookie;
  bool has_cookie = false;
  const auto cookies = request_.equal_range(http::field::cookie);
  for (auto field = cookies.first; field != cookies.second; ++field) {
    if (CookieValue(std::string(field->value()), CookieName(), &cookie)) {
      has_cookie = true;
      break;
    }
  }
  if (!has_cookie) {
    Answer(http::status::unauthorized, "Open the console at the address it printed when it started (with its token).\n",
           true);
    return;
  }
  if (!SameSecret(cookie, secret)) {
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
    OpenPage();
    return;
  }
  if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
    Answer(http::status::method_not_allowed, "Only GET and HEAD are taken.\n", !request_.keep_alive());
    return;
  }
  ServeFile(path);
}

// The token in the address becomes a cookie, and the address loses it.
void HttpSession::SignIn(const std::string& path) {
  const ServerOptions& options = listener_->options();
  Response response{http::status::see_other, request_.version()};
  AddCommonHeaders(response, host_);
  response.set(http::field::location, path.empty() ? "/" : path);
  response.set(http::field::set_cookie, CookieName() + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = "Signed in.\n";
  Send(std::move(response), !request_.keep_alive());
}

// The connection becomes a page's.
void HttpSession::OpenPage() {
  listener_->Untrack(this);
  auto page = std::make_shared<PageSession>(listener_, listener_->hub(), std::move(stream_));
  listener_->Track(page.get());
  page->Start(std::move(request_), host_);
}

void HttpSession::ServeFile(const std::string& path) {
  const ConsoleFile* file = path == "/ws" ? nullptr : FindConsoleFile(path.data(), path.size());
  if (file == nullptr) {
    Answer(http::status::not_found, "Not found.\n", !request_.keep_alive());
    return;
  }
  Response response{http::status::ok, request_.version()};
  AddCommonHeaders(response, host_);
  response.set(http::field::content_type, ContentTypeOf(file->path));
  response.body().assign(reinterpret_cast<const char*>(file->data), file->size);
  response.prepare_payload();
  if (request_.method() == http::verb::head) response.body().clear();
  Send(std::move(response), !request_.keep_alive(), request_.method() == http::verb::head);
}

void HttpSession::Answer(http::status status, const char* text, bool close) {
  Response response{status, 11};
  AddCommonHeaders(response, host_.empty() ? OwnHost() : host_);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = text;
  Send(std::move(response), close);
}

void HttpSession::Send(Response&& response, bool close, bool head) {
  if (!head) response.prepare_payload();
  response.keep_alive(!close);
  response_ = std::make_shared<Response>(std::move(response));
  // An answer to a reader that takes nothing does not hold the connection for long.
  Arm(listener_->options().requestTime);
  auto self = shared_from_this();
  auto answer = response_;
  http::async_write(stream_, *answer, [self, answer, close](error_code ec, size_t) {
    self->Disarm();
    if (ec || close || self->timed_out_) {
      self->Drop();
      return;
    }
    self->Read(self->listener_->options().idleTime);
  });
}

}  // namespace web
}  // namespace host
