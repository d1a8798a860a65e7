#ifndef HOST_WEB_PAGE_SESSION_H
#define HOST_WEB_PAGE_SESSION_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/event_queue.h"
#include "host/web/class_record.h"
#include "host/web/web_listener.h"
#include "pp/browser.h"

namespace host {
namespace web {

class PageHub;

// One page: its WebSocket, and the queue of what it has not read yet, which it pumps
// out one message at a time. Server's thread.
class PageSession : public Connection, public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(std::shared_ptr<Listener> listener, std::shared_ptr<PageHub> hub, boost::beast::tcp_stream stream);
  ~PageSession() override;

  // Answers the upgrade `request`, which came with the Host `host`.
  // `protocol`: the subprotocol to answer, or empty.
  void Start(boost::beast::http::request<boost::beast::http::empty_body> request, const std::string& host,
             const std::string& protocol = std::string());

  void Drop() override;
  bool IsPage() const override { return true; }

  // Queues a message; Send sends what waits.
  void Push(const SharedText& text, const pp::MessageKey& key);
  // Queues a message of the snapshot, which goes out before anything pushed and never
  // counts as falling behind: it is bounded by the class itself.
  void PushSnapshot(const SharedText& text, const pp::MessageKey& key);
  void Withdraw(uint32_t id);
  void Send() { Pump(); }

  void Close(boost::beast::websocket::close_code code, const char* reason);

 private:
  void Accepted(boost::system::error_code ec);
  void Read();
  void Received(boost::system::error_code ec);
  void Pump();

  const std::shared_ptr<Listener> listener_;
  const std::shared_ptr<PageHub> hub_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::asio::steady_timer close_timer_;
  boost::beast::flat_buffer in_;
  BasicEventQueue<SharedText> queue_;
  struct Kept {
    SharedText text;
    uint32_t about, alsoAbout;
  };
  std::deque<Kept> snapshot_;  // what is left of the snapshot, ahead of queue_
  std::vector<SharedText> batch_;
  SharedText current_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_SESSION_H
