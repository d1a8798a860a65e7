#ifndef HOST_WEB_PAGE_SESSION_H
#define HOST_WEB_PAGE_SESSION_H

#include <sys/uio.h>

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
#include "host/web/page_stream.h"
#include "host/web/web_listener.h"
#include "pp/browser.h"

namespace host {
namespace web {

class PageHub;

// One page: its WebSocket, and the queue of what it has not read yet, which it pumps
// out itself, as many messages to a system call as a batch holds, framed here (the
// stream only reads, and writes its own few frames through PageStream). What the
// socket does not take at once waits for it to take more; the rest stays queued,
// where it can still be replaced or dropped. Server's thread.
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
  // Takes the next batch into pieces_: the stream's own bytes, then messages. False when
  // nothing waits.
  bool Gather();
  void Frame(const SharedText& message);
  // Sends what is left of the batch as far as the socket takes it now: false once the
  // connection has failed (dropped).
  bool SendPieces();
  void FinishBatch();
  void AwaitRoom();

  const std::shared_ptr<Listener> listener_;
  const std::shared_ptr<PageHub> hub_;
  boost::beast::websocket::stream<PageStream> ws_;
  boost::asio::steady_timer close_timer_;
  boost::beast::flat_buffer in_;
  BasicEventQueue<SharedText> queue_;
  struct Kept {
    SharedText text;
    uint32_t about, alsoAbout;
  };
  std::deque<Kept> snapshot_;  // what is left of the snapshot, ahead of queue_
  // The batch being sent: the messages and the stream's own bytes it holds, the frame
  // headers, and what is left of it to send.
  std::vector<SharedText> batch_;
  std::string own_;
  bool own_in_batch_ = false;
  std::string headers_;
  std::vector<iovec> pieces_;
  size_t next_piece_ = 0;
  bool open_ = false;
  bool writing_ = false;  // a batch waits for room in the socket
  bool closing_ = false;
  bool dropped_ = false;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_SESSION_H
