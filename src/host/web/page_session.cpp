#include "host/web/page_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// The most messages one batch holds (two pieces each); the bytes it holds are what the
// page's pace allows (PageStream::Room), one message more at most, so that little waits
// outside the queue, where answers overtake pictures.
constexpr size_t kBatchMessages = 64;
// A frame header of the server's: two bytes, and up to eight of length.
constexpr size_t kMaxFrameHeader = 10;

}  // namespace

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
  std::weak_ptr<PageSession> weak = shared_from_this();
  const size_t bound = options.behindBytes;
  ws_.next_layer().OnOwnBytes([weak, bound] {
    auto self = weak.lock();
    if (!self) return;
    // What the stream owes the page (its pongs) is what can grow without bound while the
    // page reads nothing: the class waits for it one message per thing, its pictures one
    // per student.
    if (self->ws_.next_layer().OwnBytes() > bound) {
      self->Close(websocket::close_code(4000), "the page fell behind: reload it");
    }
    self->Pump();
  });
  // A page that vanishes (machine off, cable out) is noticed by the system; a page
  // that only stops reading is kept, within its bound.
  int fd = beast::get_lowest_layer(ws_).socket().native_handle();
  int on = 1, idle = 60, interval = 10, count = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
  // What the system holds for a page goes out before any answer: it is handed only what
  // the page reads in a short while, and never more than this (the system would grow it
  // to megabytes), so that answers wait in the page's queue, ahead of the thumbnails.
  // The writer gathers a page's messages itself: what it hands over goes out at once, not
  // behind the acknowledgement of what went before.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  int send_buffer = static_cast<int>(options.pageSendBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  ws_.next_layer().PaceBy(options.pageSendBuffer);
  auto self = shared_from_this();
  ws_.async_accept(request, [self](error_code ec) { self->Accepted(ec); });
}

void PageSession::Drop() {
  dropped_ = true;
  ws_.next_layer().Abandon();
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  hub_->RemovePage(this);
  listener_->Untrack(this);
  close_timer_.cancel();
}

void PageSession::Push(const SharedText& text, const pp::MessageKey& key) {
  if (closing_ || !open_ || !key.replaceable) return;
  pictures_.Push(text, key);
}

void PageSession::Withdraw(uint32_t id) { pictures_.Withdraw(id); }

void PageSession::Close(websocket::close_code code, const char* reason) {
  if (closing_) return;
  closing_ = true;
  pictures_.Clear();
  next_.clear();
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
  if (writing_ || dropped_) return;
  while (Gather()) {
    if (!SendPieces()) return;
    if (next_piece_ < pieces_.size()) {
      AwaitRoom();
      return;
    }
    FinishBatch();
  }
}

bool PageSession::Gather() {
  pieces_.clear();
  headers_.clear();
  headers_.reserve(kBatchMessages * kMaxFrameHeader);  // the pieces point into it
  next_piece_ = 0;
  own_in_batch_ = ws_.next_layer().TakeOwn(&own_);
  if (own_in_batch_) pieces_.push_back(iovec{&own_[0], own_.size()});
  // Nothing of the page's own after the stream's close frame.
  if (!open_ || closing_ || !ws_.is_open()) return !pieces_.empty();
  const size_t budget = next_.empty() && !sync_.Waiting() && pictures_.Empty() ? 0 : ws_.next_layer().Room();
  size_t taken = 0;
  ClassRecord& record = hub_->record();
  while (batch_.size() < kBatchMessages && taken < budget) {
    if (next_.empty() && sync_.Waiting()) {
      sync_.Next(record, &next_);
      std::reverse(next_.begin(), next_.end());  // taken from the back
    }
    if (!next_.empty()) {
      batch_.push_back(std::move(next_.back()));
      next_.pop_back();
    } else if (!pictures_.Empty()) {
      pictures_.Take(&batch_, 1);  // one: at least one is taken
    } else {
      break;
    }
    taken += batch_.back()->size();
    Frame(batch_.back());
  }
  return !pieces_.empty();
}

void PageSession::Frame(const SharedText& message) {
  const size_t size = message->size();
  char header[kMaxFrameHeader];
  size_t length = 2;
  header[0] = static_cast<char>(IsPictureMessage(*message) ? 0x82 : 0x81);  // the whole message, text or binary
  if (size < 126) {
    header[1] = static_cast<char>(size);
  } else if (size < 65536) {
    header[1] = 126;
    header[2] = static_cast<char>(size >> 8);
    header[3] = static_cast<char>(size & 0xFF);
    length = 4;
  } else {
    header[1] = 127;
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<char>((static_cast<uint64_t>(size) >> (56 - 8 * i)) & 0xFF);
    length = 10;
  }
  const size_t at = headers_.size();
  headers_.append(header, length);
  pieces_.push_back(iovec{&headers_[at], length});
  if (size > 0) pieces_.push_back(iovec{const_cast<char*>(message->data()), size});
}

bool PageSession::SendPieces() {
  const int fd = beast::get_lowest_layer(ws_).socket().native_handle();
  while (next_piece_ < pieces_.size()) {
    msghdr message{};
    message.msg_iov = &pieces_[next_piece_];
    message.msg_iovlen = pieces_.size() - next_piece_;
    size_t wanted = 0;
    for (size_t i = next_piece_; i < pieces_.size(); ++i) wanted += pieces_[i].iov_len;
    const ssize_t put = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      Drop();
      return false;
    }
    size_t done = static_cast<size_t>(put);
    ws_.next_layer().Handed(done);
    while (next_piece_ < pieces_.size() && done >= pieces_[next_piece_].iov_len) {
      done -= pieces_[next_piece_].iov_len;
      ++next_piece_;
    }
    if (next_piece_ < pieces_.size()) {
      iovec& piece = pieces_[next_piece_];
      piece.iov_base = static_cast<char*>(piece.iov_base) + done;
      piece.iov_len -= done;
    }
    // Taken in part: the socket is full for now.
    if (static_cast<size_t>(put) < wanted) return true;
  }
  return true;
}

void PageSession::FinishBatch() {
  batch_.clear();
  if (own_in_batch_) {
    own_in_batch_ = false;
    ws_.next_layer().OwnDone();
  }
}

void PageSession::AwaitRoom() {
  writing_ = true;
  auto self = shared_from_this();
  beast::get_lowest_layer(ws_).socket().async_wait(asio::socket_base::wait_write, [self](error_code ec) {
    if (self->dropped_) return;
    if (ec) {
      self->Drop();
      return;
    }
    if (!self->SendPieces()) return;
    if (self->next_piece_ < self->pieces_.size()) {
      self->AwaitRoom();
      return;
    }
    self->FinishBatch();
    self->writing_ = false;
    self->Pump();
  });
}

}  // namespace web
}  // namespace host
