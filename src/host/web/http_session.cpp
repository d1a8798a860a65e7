#include "host/web/http_session.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

#include "host/web/access_checks.h"
#include "host/web/access_decision.h"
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

constexpr size_t kKeptHeaderBytes = 16384;

// What the access decision reads of a request: every header it looks at, each time it came.
AccessRequest ReadAccessRequest(const http::request<http::empty_body>& request) {
  AccessRequest access;
  access.method = std::string(request.method_string());
  access.target = std::string(request.target());
  access.upgrade = websocket::is_upgrade(request);
  for (const auto& field : request) {
    std::vector<std::string>* into = nullptr;
    switch (field.name()) {
      case http::field::host: into = &access.hosts; break;
      case http::field::origin: into = &access.origins; break;
      case http::field::authorization: into = &access.authorizations; break;
      case http::field::sec_websocket_protocol: into = &access.protocols; break;
      case http::field::content_length: into = &access.contentLengths; break;
      case http::field::transfer_encoding: access.transferEncoding = true; break;
      default: break;
    }
    if (into != nullptr) into->emplace_back(field.value());
  }
  return access;
}

}  // namespace

HttpSession::HttpSession(std::shared_ptr<Listener> listener, tcp::socket socket)
    : listener_(std::move(listener)),
      stream_(std::move(socket)),
      timer_(listener_->io()),
      cookies_(listener_->options().cookieLimit) {}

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

std::vector<std::string> HttpSession::OwnNames() const {
  std::vector<std::string> names = {HostName(listener_->options().address), "127.0.0.1", "localhost",
                                    HostName(local_.address().to_string())};
  if (listener_->HoldsIpv6Loopback()) names.push_back("[::1]");
  return names;
}

std::string HttpSession::OwnHost() const {
  return HostName(listener_->options().address) + ":" + std::to_string(listener_->port());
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
  gotSome_ = rawBegin_ < rawEnd_;
  Arm(limit);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(listener_->options().headerLimit));
  parser_->body_limit(0);
  cookies_.Reset();
  // A kept connection holds no more than a usual header between its requests.
  if (header_.capacity() > kKeptHeaderBytes) std::string().swap(header_);
  header_.clear();
  Feed();
}

void HttpSession::Feed() {
  const size_t limit = listener_->options().headerLimit;
  while (rawBegin_ < rawEnd_ && !cookies_.done()) {
    rawBegin_ += cookies_.Take(raw_.data() + rawBegin_, rawEnd_ - rawBegin_, &header_);
    // Neither the cookies nor the rest may hold more than their bound while they come.
    if (cookies_.over() || (!cookies_.done() && header_.size() > limit)) {
      waiting_for_request = false;
      Disarm();
      Answer(http::status::request_header_fields_too_large, "The request's header is too large.\n", true);
      return;
    }
  }
  if (cookies_.done()) {
    Parse();
    return;
  }
  rawBegin_ = rawEnd_ = 0;
  auto self = shared_from_this();
  stream_.socket().async_read_some(asio::buffer(raw_), [self](error_code ec, size_t size) { self->Received(ec, size); });
}

void HttpSession::Received(error_code ec, size_t size) {
  if (size > 0) gotSome_ = true;
  if (timed_out_) {
    waiting_for_request = false;
    Disarm();
    // An idle connection just goes; one that sent part of a request is told why.
    if (!gotSome_) {
      Drop();
      return;
    }
    Answer(http::status::request_timeout, "The request took too long.\n", true);
    return;
  }
  if (ec) {
    waiting_for_request = false;
    Disarm();
    Drop();
    return;
  }
  rawEnd_ = size;
  Feed();
}

void HttpSession::Parse() {
  waiting_for_request = false;
  Disarm();
  error_code ec;
  parser_->put(asio::buffer(header_), ec);
  if (!ec && !parser_->is_header_done()) ec = http::error::partial_message;
  if (ec == http::error::header_limit) {
    Answer(http::status::request_header_fields_too_large, "The request's header is too large.\n", true);
    return;
  }
  if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
    Answer(http::status::payload_too_large, "The console takes no request body.\n", true);
    return;
  }
  if (ec) {
    Answer(http::status::bad_request, "The request cannot be read.\n", true);
    return;
  }
  request_ = parser_->release();
  Route();
}

void HttpSession::Route() {
  AccessFacts facts;
  facts.token = listener_->options().token;
  facts.port = listener_->port();
  facts.names = OwnNames();
  const AccessDecision decision = DecideAccess(ReadAccessRequest(request_), facts);
  host_ = decision.host;
  switch (decision.action) {
    case AccessDecision::kServeFile:
      ServeFile(decision.path);
      return;
    case AccessDecision::kOpenWebSocket:
      OpenPage(decision.protocol);
      return;
    case AccessDecision::kRedirect:
      SignIn(decision.location, decision.words);
      return;
    case AccessDecision::kSignedIn:
      SignedIn();
      return;
    case AccessDecision::kRefuse:
      Answer(static_cast<http::status>(decision.status), decision.words, decision.close || !request_.keep_alive());
      return;
  }
}

// The token leaves the address for the page's fragment, which no request carries.
void HttpSession::SignIn(const std::string& location, const std::string& words) {
  Response response{http::status::see_other, request_.version()};
  AddCommonHeaders(response, host_);
  response.set(http::field::location, location);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = words;
  Send(std::move(response), !request_.keep_alive());
}

// The token is right: nothing more is said.
void HttpSession::SignedIn() {
  Response response{http::status::no_content, request_.version()};
  AddCommonHeaders(response, host_);
  Send(std::move(response), !request_.keep_alive());
}

// The connection becomes a page's.
void HttpSession::OpenPage(const std::string& protocol) {
  listener_->Untrack(this);
  auto page = std::make_shared<PageSession>(listener_, listener_->hub(), std::move(stream_));
  listener_->Track(page.get());
  page->Start(std::move(request_), host_, protocol);
}

void HttpSession::ServeFile(const std::string& path) {
  const ConsoleFile* file = FindConsoleFile(path.data(), path.size());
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

void HttpSession::Answer(http::status status, const std::string& text, bool close) {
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
