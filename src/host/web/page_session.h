#ifndef HOST_WEB_PAGE_SESSION_H
#define HOST_WEB_PAGE_SESSION_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/event_queue.h"
#include "host/web/class_ref.h"
#include "host/web/page_stream.h"
#include "host/web/page_sync.h"
#include "host/web/web_listener.h"
#include "pp/browser.h"

namespace host {
namespace web {

class PageHub;

// One page: its WebSocket, what it has yet to be told of the class (PageSync), and the
// pictures it waits for (one per student, the newest), which it pumps out itself, as many
// messages to a system call as a batch holds, framed here (the stream only reads, and writes
// its own few frames through PageStream). The class goes first, then the pictures. What the
// socket does not take at once waits for it to take more. Server's thread.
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

  // The page is told the whole class, as a snapshot.
  void Begin(const std::vector<ClassRef>& everything) { sync_.Begin(everything); }
  // A thing of the class changed.
  void Mark(const ClassRef& ref) { sync_.Mark(ref); }
  // The page's echo: answered once it has been told what changed before.
  void Echo(const std::string& n) { sync_.Echo(n); }
  // Queues a student's picture (its key replaceable, about its session): it replaces one
  // of the student's that still waits. Send sends what waits.
  void Push(const SharedText& text, const pp::MessageKey& key);
  // The session's picture that waits is dropped.
  void Withdraw(uint32_t id);
  void Send() { Pump(); }
  // Messages that wait for the page: things of the class, and pictures.
  size_t Waiting() const { return sync_.WaitingThings() + next_.size() + pictures_.WaitingLines(); }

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
  PageSync sync_;
  BasicEventQueue<SharedText> pictures_;
  std::vector<SharedText> next_;  // the class's next messages, taken from sync_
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
