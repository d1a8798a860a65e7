#include "host/web/page_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "host/web/page_hub.h"
#include "host/web/picture_message.h"
#include "host/web/web_headers.h"

namespace host {
namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using error_code = boost::system::error_code;

PageSession::PageSession(std::shared_ptr<Listener> listener, std::shared_ptr<PageHub> hub, beast::tcp_stream stream)
    : listener_(std::move(listener)), hub_(std::move(hub)), ws_(std::move(stream)), close_timer_(listener_->io()) {}

PageSession::~PageSession() {
  hub_->RemovePage(this);
  listener_->Untrack(this);
}

void PageSession::Start(http::request<http::empty_body> request, const std::string& host,
                        const std::string& protocol) {
  const ServerOptions& options = listener_->options();
  waiting_for_request = false;
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = options.requestTime;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  ws_.read_message_max(options.messageLimit);
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.set_option(websocket::stream_base::decorator(
      [host, protocol](websocket::response_type& response) {
        AddCommonHeaders(response, host);
        if (!protocol.empty()) response.set(http::field::sec_websocket_protocol, protocol);
      }));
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
  int send_buffer = static_cast<int>(options.pageSendBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  auto self = shared_from_this();
  ws_.async_accept(request, [self](error_code ec) { self->Accepted(ec); });
}

void PageSession::Drop() {
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  hub_->RemovePage(this);
  listener_->Untrack(this);
  close_timer_.cancel();
}

void PageSession::Push(const SharedText& text, const pp::MessageKey& key) {
  if (closing_ || !open_) return;
  queue_.Push(text, key);
  if (queue_.OtherBytes() > listener_->options().behindBytes) {
    Close(websocket::close_code(4000), "the page fell behind: reload it");
  }
}

void PageSession::PushSnapshot(const SharedText& text, const pp::MessageKey& key) {
  if (closing_ || !open_) return;
  if (key.replaceable) {
    queue_.Push(text, key);
    return;
  }
  snapshot_.push_back(Kept{text, key.about, key.alsoAbout});
}

void PageSession::Withdraw(uint32_t id) {
  queue_.Withdraw(id);
  if (id == 0) return;
  snapshot_.erase(std::remove_if(snapshot_.begin(), snapshot_.end(),
                                 [id](const Kept& kept) { return kept.about == id || kept.alsoAbout == id; }),
                  snapshot_.end());
}

void PageSession::Close(websocket::close_code code, const char* reason) {
  if (closing_) return;
  closing_ = true;
  queue_.Clear();
  snapshot_.clear();
  // It takes nothing more from here on.
  hub_->RemovePage(this);
  auto self = shared_from_this();
  if (!open_) {
    Drop();
    return;
  }
  ws_.async_close(websocket::close_reason(code, reason), [self](error_code) { self->Drop(); });
  // A page that reads nothing never takes its close: it is dropped after a while.
  close_timer_.expires_after(listener_->options().closeTime);
  close_timer_.async_wait([self](error_code ec) {
    if (!ec) self->Drop();
  });
}

void PageSession::Accepted(error_code ec) {
  if (ec) {
    Drop();
    return;
  }
  open_ = true;
  hub_->AddPage(shared_from_this());
  Read();
}

void PageSession::Read() {
  auto self = shared_from_this();
  ws_.async_read(in_, [self](error_code ec, size_t) { self->Received(ec); });
}

void PageSession::Received(error_code ec) {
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
  hub_->Command(text, this);
  Read();
}

void PageSession::Pump() {
  if (writing_ || closing_ || !open_ || (snapshot_.empty() && queue_.Empty())) return;
  if (!snapshot_.empty()) {
    current_ = std::move(snapshot_.front().text);
    snapshot_.pop_front();
  } else {
    batch_.clear();
    queue_.Take(&batch_, 1);
    if (batch_.empty()) return;
    current_ = std::move(batch_.front());
    batch_.clear();
  }
  writing_ = true;
  ws_.binary(IsPictureMessage(*current_));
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

}  // namespace web
}  // namespace host
