#ifndef PP_TCP_SOCKET_H
#define PP_TCP_SOCKET_H

#include <cstdint>
#include <memory>

#include "pp/completion_callback.h"
#include "pp/instance_handle.h"
#include "pp/net_address.h"
#include "pp/var.h"

enum PP_TCPSocket_Option {
  // Sends small writes at once (a bool Var).
  PP_TCPSOCKET_OPTION_NO_DELAY = 0,
};

namespace pp {

namespace internal {
class SocketCore;
}

// A TCP connection over IPv4.
//
// Connect, Write and SetOption take only blocking callbacks
// (BlockUntilComplete()) and return their result on the calling thread.
// Read takes either: blocking, it waits for data; with a callback, it returns
// PP_OK_COMPLETIONPENDING and the callback runs later on the message loop of
// the thread that issued the read (a thread without a loop gets
// PP_ERROR_NO_MESSAGE_LOOP). One read at a time (PP_ERROR_INPROGRESS).
//
// Close may come from any thread at any time: blocked calls return
// PP_ERROR_ABORTED, a pending read completes with PP_ERROR_ABORTED on its
// loop, no byte is stored into a reader's buffer once Close has begun, and
// every later call returns PP_ERROR_ABORTED. Other calls on a socket that is
// not connected return PP_ERROR_FAILED.
class TCPSocket {
 public:
  // A connect that takes longer fails with PP_ERROR_CONNECTION_TIMEDOUT.
  static constexpr int32_t kConnectTimeoutMs = 10000;
  // A write that makes no progress for this long (a peer that stopped
  // reading) fails with PP_ERROR_CONNECTION_TIMEDOUT.
  static constexpr int32_t kWriteTimeoutMs = 10000;

  explicit TCPSocket(const InstanceHandle& instance);
  // Closes the socket.
  ~TCPSocket();
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;

  // PP_OK, or the error of the failed connect (PP_ERROR_CONNECTION_REFUSED,
  // PP_ERROR_ADDRESS_UNREACHABLE, ...). A socket connects once.
  int32_t Connect(const NetAddress& address, const CompletionCallback& callback);

  // Reads up to `bytes_to_read` bytes into `buffer`: the count read, 0 when
  // the peer has closed its side, or a negative error. Zero bytes is
  // PP_ERROR_BADARGUMENT.
  int32_t Read(char* buffer, int32_t bytes_to_read, const CompletionCallback& callback);

  // Sends all `bytes_to_write` bytes: returns that count, or a negative
  // error after which the stream is unusable (some bytes may have gone).
  int32_t Write(const char* buffer, int32_t bytes_to_write, const CompletionCallback& callback);

  // PP_TCPSOCKET_OPTION_NO_DELAY with a bool; may precede Connect.
  int32_t SetOption(PP_TCPSocket_Option name, const Var& value, const CompletionCallback& callback);

  void Close();

  // Shorter limits for tests; 0 or less keeps the current one.
  void SetTimeoutsForTesting(int32_t connect_timeout_ms, int32_t write_timeout_ms);

 private:
  std::shared_ptr<internal::SocketCore> core_;
};

}  // namespace pp

#endif  // PP_TCP_SOCKET_H
