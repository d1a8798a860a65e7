#ifndef HOST_WEB_HTTP_SESSION_H
#define HOST_WEB_HTTP_SESSION_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include "host/web/cookie_filter.h"
#include "host/web/web_listener.h"

namespace host {
namespace web {

// One HTTP connection: it reads requests one after another, each within its time, and
// answers them: the sign-in with the token, the page's files, or the upgrade that
// hands the connection over to a page. Server's thread.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Listener> listener, boost::asio::ip::tcp::socket socket);
  ~HttpSession() override;

  void Start();
  void Drop() override;

 private:
  typedef boost::beast::http::request<boost::beast::http::empty_body> Request;
  typedef boost::beast::http::response<boost::beast::http::string_body> Response;

  void Arm(std::chrono::milliseconds limit);
  void Disarm();
  void Read(std::chrono::milliseconds limit);
  // Filters what has come of the header; reads more until its end.
  void Feed();
  void Received(boost::system::error_code ec, size_t size);
  // The whole header has come, its Cookie lines left out: the parser reads it.
  void Parse();
  // Carries out what the access decision gives the request.
  void Route();
  void SignIn(const std::string& location, const std::string& words);
  void SignedIn();
  void OpenPage(const std::string& protocol);
  void ServeFile(const std::string& path);
  void Answer(boost::beast::http::status status, const std::string& text, bool close);
  void Send(Response&& response, bool close, bool head = false);

  // The host names that name this console, for this connection.
  std::vector<std::string> OwnNames() const;
  // The console's own address, for an answer to a request at another.
  std::string OwnHost() const;

  const std::shared_ptr<Listener> listener_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;
  // Counts the waits: a timer's completion already queued when its wait was cancelled
  // runs with success, and must not end a later wait.
  uint64_t wait_ = 0;
  bool timed_out_ = false;
  boost::asio::ip::tcp::endpoint local_;
  // What came from the socket and was not filtered yet: the rest of a read that went past
  // a header is the next request's.
  std::array<char, 8192> raw_;
  size_t rawBegin_ = 0;
  size_t rawEnd_ = 0;
  bool gotSome_ = false;  // a byte of this request came
  CookieFilter cookies_;
  std::string header_;  // the header without its Cookie lines
  boost::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  Request request_;
  std::shared_ptr<Response> response_;
  std::string host_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_HTTP_SESSION_H
