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
  // How long sent bytes may stay unacknowledged before the connection fails
  // with PP_ERROR_CONNECTION_TIMEDOUT (an int Var of milliseconds; 0 leaves
  // it to the system).
  PP_TCPSOCKET_OPTION_USER_TIMEOUT = 1,
};

namespace pp {

namespace internal {
class SocketCore;
}

// A TCP connection over IPv4.
//
// Connect, Read and Write take either kind of callback:
// - blocking (BlockUntilComplete()): the call waits and returns its result
//   on the calling thread; for threads of their own, never for a thread that
//   runs a message loop others depend on;
// - with a function: the call returns PP_OK_COMPLETIONPENDING and the
//   callback runs later on the message loop of the thread that issued the
//   call (a thread without a loop gets PP_ERROR_NO_MESSAGE_LOOP), never on
//   the caller's stack. An optional callback lets a call that can finish at
//   once return its result instead; it then never runs.
// One read and one write at a time (else PP_ERROR_INPROGRESS).
//
// A read's bytes are stored on the issuing thread just before its callback
// runs (or before an optional read returns), so a thread may issue all its
// reads into one buffer of its own. A write's buffer must stay as it is
// until the write completes; the socket reads it only on the issuing thread.
//
// A socket costs one descriptor. It is watched by the loop of its first
// call with a function, for its whole life, except that it moves once to the
// loop of a later caller when nothing is pending at that moment (a socket
// connected on one thread and then read on another follows its reader).
// Calls from other threads still complete on their own loops.
//
// Close may come from any thread at any time: blocked calls return
// PP_ERROR_ABORTED, pending calls complete with PP_ERROR_ABORTED on their
// loops, no byte is stored into a reader's buffer or taken from a writer's
// once Close has begun, and every later call returns PP_ERROR_ABORTED. Other
// calls on a socket that is not connected return PP_ERROR_FAILED.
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

  // Blocking: sends all `bytes_to_write` bytes and returns that count. With a
  // callback: sends what the connection takes, at least one byte, and
  // completes with that count. Or a negative error, after which the stream
  // is unusable (some bytes may have gone).
  int32_t Write(const char* buffer, int32_t bytes_to_write, const CompletionCallback& callback);

  // PP_TCPSOCKET_OPTION_NO_DELAY with a bool, or
  // PP_TCPSOCKET_OPTION_USER_TIMEOUT with an int of 0 or more; may precede
  // Connect. Takes effect at once: the callback must be blocking.
  int32_t SetOption(PP_TCPSocket_Option name, const Var& value, const CompletionCallback& callback);

  void Close();

  // Other limits (tests); 0 or less keeps the current one.
  void SetTimeoutsForTesting(int32_t connect_timeout_ms, int32_t write_timeout_ms);

 private:
  std::shared_ptr<internal::SocketCore> core_;
};

}  // namespace pp

#endif  // PP_TCP_SOCKET_H
