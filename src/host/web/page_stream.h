#ifndef HOST_WEB_PAGE_STREAM_H
#define HOST_WEB_PAGE_STREAM_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "host/reader_pace.h"

namespace host {
namespace web {

// What a page's WebSocket stream reads and writes through. The stream writes little of
// its own (the answer to the upgrade, pongs, its close frame): those bytes are kept here,
// taken whole at once, for the page's writer (PageSession), which sends them ahead of its
// own frames and never in the middle of one; so the page's messages go out many to a
// system call, framed by the writer, without the stream's writes coming between.
// It also paces the writer by how fast the page reads (see ReaderPace), and counts what
// the stream owes the page, which the writer bounds with the page's messages.
// Server's thread.
class PageStream {
 public:
  typedef boost::beast::tcp_stream next_layer_type;
  typedef next_layer_type::executor_type executor_type;

  explicit PageStream(boost::beast::tcp_stream&& next)
      : next_(std::move(next)), own_out_(next_.get_executor()), pace_wait_(next_.get_executor()), pace_(0) {}
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // Called (posted) when the stream has written bytes of its own, and when the page may
  // be handed more after Room answered 0.
  void OnOwnBytes(std::function<void()> wake) { wake_ = std::move(wake); }

  // Paces the writer by how fast the page reads, handing the connection at most `most`
  // bytes ahead of the page. Once the socket is open.
  void PaceBy(size_t most) {
    pace_ = ReaderPace(most);
    unread_ = UnreadGauge(next_.socket().native_handle());
    most_ = most;
  }
  // How many bytes the writer may hand the connection now (it hands at least one whole
  // message when this is not 0); at 0 the writer is woken once the page has read enough.
  size_t Room() {
    // What the last look allowed and was not handed yet needs no other look.
    if (pace_.Credit() > 0) return pace_.Credit();
    size_t unread = 0;
    if (!next_.socket().is_open() || !unread_.Read(&unread)) return most_;
    const size_t room = pace_.Room(unread, ReaderPace::Clock::now());
    if (room == 0 && pace_wait_.expiry() <= boost::asio::steady_timer::clock_type::now()) {
      pace_wait_.expires_after(std::chrono::milliseconds(pace_.WaitMs()));
      pace_wait_.async_wait([wake = wake_](boost::system::error_code ec) {
        if (!ec && wake) wake();
      });
    }
    return room;
  }
  // The writer handed the connection `bytes`.
  void Handed(size_t bytes) { pace_.Handed(bytes); }

  // What the stream has written of its own that is not out yet (taken by the writer
  // included): owed to the page, like its messages.
  size_t OwnBytes() const { return own_.size() + own_taken_; }

  // Moves the stream's own bytes written since the last call into `*out` (overwritten);
  // false when there are none. The writer calls OwnDone once it has sent them.
  bool TakeOwn(std::string* out) {
    out->clear();
    if (own_.empty()) return false;
    out->swap(own_);
    own_pending_ = true;
    own_taken_ = out->size();
    return true;
  }
  // Every own byte the writer took is out (or the connection has failed): a teardown that
  // waited for them goes on, once none is left here either.
  void OwnDone() {
    own_pending_ = false;
    own_taken_ = 0;
    if (own_.empty()) RunTeardown();
  }
  // The connection is gone: what waits is dropped, and a teardown that waited goes on
  // (and fails at once), so that nothing is left holding the page.
  void Abandon() {
    own_.clear();
    own_pending_ = false;
    own_taken_ = 0;
    pace_wait_.cancel();
    RunTeardown();
  }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  // The stream's own write: copied and taken whole.
  template <class ConstBufferSequence, class WriteHandler>
  void async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    boost::system::error_code ec;
    const size_t size = boost::asio::buffer_size(buffers);
    if (!next_.socket().is_open()) {
      ec = boost::asio::error::bad_descriptor;
    } else {
      const size_t at = own_.size();
      own_.resize(at + size);
      boost::asio::buffer_copy(boost::asio::buffer(&own_[at], size), buffers);
      if (wake_) boost::asio::post(next_.get_executor(), wake_);
    }
    boost::asio::post(next_.get_executor(), boost::beast::bind_front_handler(std::forward<WriteHandler>(handler), ec,
                                                                             ec ? size_t{0} : size));
  }

  // The stream tears the connection down once its close frame is out: a close frame still
  // here waits for the writer, on a wait the loop owns (so that a loop that ends frees it).
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, PageStream& stream, TeardownHandler&& handler) {
    if (stream.own_.empty() && !stream.own_pending_) {
      using boost::beast::websocket::async_teardown;
      async_teardown(role, stream.next_, std::forward<TeardownHandler>(handler));
      return;
    }
    stream.teardown_waits_ = true;
    stream.own_out_.expires_at(boost::asio::steady_timer::time_point::max());
    PageStream* at = &stream;
    stream.own_out_.async_wait(
        [role, at, held = typename std::decay<TeardownHandler>::type(std::forward<TeardownHandler>(handler))](
            boost::system::error_code) mutable {
          using boost::beast::websocket::async_teardown;
          async_teardown(role, at->next_, std::move(held));
        });
  }

  friend void teardown(boost::beast::role_type role, PageStream& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_, ec);
  }

 private:
  void RunTeardown() {
    if (!teardown_waits_) return;
    teardown_waits_ = false;
    own_out_.cancel();
  }

  boost::beast::tcp_stream next_;
  std::string own_;                 // written by the stream, not taken yet
  bool own_pending_ = false;        // taken by the writer, not all sent yet
  size_t own_taken_ = 0;            // the bytes of it
  std::function<void()> wake_;
  boost::asio::steady_timer own_out_;  // a teardown waits on it for the own bytes
  bool teardown_waits_ = false;
  boost::asio::steady_timer pace_wait_;  // wakes the writer once the page may be handed more
  ReaderPace pace_;
  UnreadGauge unread_;
  size_t most_ = static_cast<size_t>(-1);  // handed at most, unpaced
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_STREAM_H
