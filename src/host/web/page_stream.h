#ifndef HOST_WEB_PAGE_STREAM_H
#define HOST_WEB_PAGE_STREAM_H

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

namespace host {
namespace web {

// What a page's WebSocket stream reads and writes through. The stream writes little of
// its own (the answer to the upgrade, pongs, its close frame): those bytes are kept here,
// taken whole at once, for the page's writer (PageSession), which sends them ahead of its
// own frames and never in the middle of one; so the page's messages go out many to a
// system call, framed by the writer, without the stream's writes coming between.
// Server's thread.
class PageStream {
 public:
  typedef boost::beast::tcp_stream next_layer_type;
  typedef next_layer_type::executor_type executor_type;

  explicit PageStream(boost::beast::tcp_stream&& next) : next_(std::move(next)), own_out_(next_.get_executor()) {}
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // Called (posted) when the stream has written bytes of its own.
  void OnOwnBytes(std::function<void()> wake) { wake_ = std::move(wake); }

  // Moves the stream's own bytes written since the last call into `*out` (overwritten);
  // false when there are none. The writer calls OwnDone once it has sent them.
  bool TakeOwn(std::string* out) {
    out->clear();
    if (own_.empty()) return false;
    out->swap(own_);
    own_pending_ = true;
    return true;
  }
  // Every own byte the writer took is out (or the connection has failed): a teardown that
  // waited for them goes on, once none is left here either.
  void OwnDone() {
    own_pending_ = false;
    if (own_.empty()) RunTeardown();
  }
  // The connection is gone: what waits is dropped, and a teardown that waited goes on
  // (and fails at once), so that nothing is left holding the page.
  void Abandon() {
    own_.clear();
    own_pending_ = false;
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
  std::function<void()> wake_;
  boost::asio::steady_timer own_out_;  // a teardown waits on it for the own bytes
  bool teardown_waits_ = false;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_STREAM_H
