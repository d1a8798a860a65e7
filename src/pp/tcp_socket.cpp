#include "pp/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "pp/errors.h"
#include "pp/lock.h"
#include "pp/loop_core.h"

namespace pp {
namespace internal {

namespace {

enum class Wait { kReady, kTimedOut, kWoken, kFailed };

// Waits until `fd` shows `events` or `wake_fd` is signalled; `timeout_ms`
// below 0 waits without limit.
Wait WaitFor(int fd, short events, int wake_fd, int32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int remaining = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      remaining = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int count = poll(fds, wake_fd >= 0 ? 2 : 1, remaining);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (count == 0) return Wait::kTimedOut;
    if (wake_fd >= 0 && fds[1].revents != 0) return Wait::kWoken;
    return Wait::kReady;
  }
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

// The state of one socket, shared with the loops that wait on it for reads.
class SocketCore final : public LoopWatcher, public std::enable_shared_from_this<SocketCore> {
 public:
  SocketCore();
  ~SocketCore();
  SocketCore(const SocketCore&) = delete;
  SocketCore& operator=(const SocketCore&) = delete;

  int32_t Connect(const PP_NetAddress_IPv4& address);
  int32_t ReadAsync(char* buffer, int32_t length, const CompletionCallback& callback);
  int32_t ReadBlocking(char* buffer, int32_t length);
  int32_t Write(const char* buffer, int32_t length);
  int32_t SetNoDelay(bool on);
  void Close();
  void SetTimeouts(int32_t connect_ms, int32_t write_ms);

  void OnReadable(uint64_t watch_id) override;
  void OnLoopEnded(uint64_t watch_id) override;

 private:
  enum class State { kNew, kConnecting, kConnected, kFailed };

  struct PendingRead {
    char* buffer = nullptr;
    int32_t length = 0;
    CompletionCallback callback;
    std::shared_ptr<LoopCore> loop;
    uint64_t watch_id = 0;
  };

  // Call with lock_ held. An operation that has left the socket gives the
  // descriptor back, which closes it when the socket is closed or failed.
  void ReleaseUserLocked();
  void CloseFdIfIdleLocked();
  // Call with lock_ held: the result of starting an operation on a socket
  // that is not connected.
  int32_t NotConnectedLocked() const;

  Lock lock_;
  int fd_ = -1;
  const int wake_fd_;
  State state_ = State::kNew;
  bool closed_ = false;
  bool no_delay_ = false;
  bool reading_ = false;
  int users_ = 0;  // blocking calls using fd_ outside the lock
  PendingRead pending_;
  int32_t connect_timeout_ms_ = TCPSocket::kConnectTimeoutMs;
  int32_t write_timeout_ms_ = TCPSocket::kWriteTimeoutMs;
};

SocketCore::SocketCore() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SocketCore::~SocketCore() {
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

int32_t SocketCore::NotConnectedLocked() const { return closed_ ? PP_ERROR_ABORTED : PP_ERROR_FAILED; }

void SocketCore::ReleaseUserLocked() {
  --users_;
  CloseFdIfIdleLocked();
}

void SocketCore::CloseFdIfIdleLocked() {
  if (users_ == 0 && fd_ >= 0 && (closed_ || state_ == State::kFailed)) {
    close(fd_);
    fd_ = -1;
  }
}

int32_t SocketCore::Connect(const PP_NetAddress_IPv4& address) {
  int fd;
  int32_t connect_timeout_ms;
  {
    AutoLock guard(lock_);
    if (closed_) return PP_ERROR_ABORTED;
    if (state_ != State::kNew) return PP_ERROR_FAILED;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ResultFromErrno(errno, PP_ERROR_CONNECTION_FAILED);
    if (no_delay_) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    fd_ = fd;
    state_ = State::kConnecting;
    ++users_;
    connect_timeout_ms = connect_timeout_ms_;
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = address.port;
  std::memcpy(&peer.sin_addr.s_addr, address.addr, sizeof(address.addr));

  int32_t result = PP_OK;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    int err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      switch (WaitFor(fd, POLLOUT, wake_fd_, connect_timeout_ms)) {
        case Wait::kReady: {
          int so_error = 0;
          socklen_t size = sizeof(so_error);
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &size) != 0) so_error = errno;
          if (so_error != 0) result = ResultFromErrno(so_error, PP_ERROR_CONNECTION_FAILED);
          break;
        }
        case Wait::kTimedOut:
          result = PP_ERROR_CONNECTION_TIMEDOUT;
          break;
        case Wait::kWoken:
          result = PP_ERROR_ABORTED;
          break;
        case Wait::kFailed:
          result = PP_ERROR_CONNECTION_FAILED;
          break;
      }
    } else {
      result = ResultFromErrno(err, PP_ERROR_CONNECTION_FAILED);
    }
  }

  AutoLock guard(lock_);
  if (closed_) result = PP_ERROR_ABORTED;
  state_ = result == PP_OK ? State::kConnected : State::kFailed;
  ReleaseUserLocked();
  return result;
}

int32_t SocketCore::ReadAsync(char* buffer, int32_t length, const CompletionCallback& callback) {
  LoopCore* loop = LoopCore::Current();
  if (loop == nullptr) return PP_ERROR_NO_MESSAGE_LOOP;
  AutoLock guard(lock_);
  if (closed_ || state_ != State::kConnected) return NotConnectedLocked();
  if (reading_) return PP_ERROR_INPROGRESS;
  uint64_t watch_id = loop->AddWatch(fd_, weak_from_this());
  if (watch_id == 0) return PP_ERROR_FAILED;
  pending_.buffer = buffer;
  pending_.length = length;
  pending_.callback = callback;
  pending_.loop = loop->shared_from_this();
  pending_.watch_id = watch_id;
  reading_ = true;
  return PP_OK_COMPLETIONPENDING;
}

void SocketCore::OnReadable(uint64_t watch_id) {
  CompletionCallback callback;
  int32_t result;
  {
    AutoLock guard(lock_);
    if (!reading_ || pending_.watch_id != watch_id) return;  // closed, or a stale wake-up
    ssize_t got = recv(fd_, pending_.buffer, static_cast<size_t>(pending_.length), MSG_DONTWAIT);
    int err = errno;
    if (got < 0 && WouldBlock(err) && pending_.loop->Rearm(watch_id, fd_)) return;
    result = got >= 0 ? static_cast<int32_t>(got) : ResultFromErrno(err);
    pending_.loop->RemoveWatch(watch_id, fd_);
    callback = std::move(pending_.callback);
    pending_ = PendingRead();
    reading_ = false;
  }
  callback.Run(result);
}

void SocketCore::OnLoopEnded(uint64_t watch_id) {
  PendingRead dropped;
  AutoLock guard(lock_);
  if (!reading_ || pending_.watch_id != watch_id) return;
  // Its loop is gone, so the read can never complete; the socket may read again.
  dropped = std::move(pending_);
  pending_ = PendingRead();
  reading_ = false;
}

int32_t SocketCore::ReadBlocking(char* buffer, int32_t length) {
  int fd;
  {
    AutoLock guard(lock_);
    if (closed_ || state_ != State::kConnected) return NotConnectedLocked();
    if (reading_) return PP_ERROR_INPROGRESS;
    reading_ = true;
    ++users_;
    fd = fd_;
  }
  int32_t result;
  for (;;) {
    {
      AutoLock guard(lock_);
      if (closed_) {
        result = PP_ERROR_ABORTED;
        break;
      }
      ssize_t got = recv(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
      int err = errno;
      if (got >= 0 || !WouldBlock(err)) {
        result = got >= 0 ? static_cast<int32_t>(got) : ResultFromErrno(err);
        break;
      }
    }
    if (WaitFor(fd, POLLIN, wake_fd_, -1) == Wait::kFailed) {
      result = PP_ERROR_FAILED;
      break;
    }
  }
  AutoLock guard(lock_);
  reading_ = false;
  ReleaseUserLocked();
  return result;
}

int32_t SocketCore::Write(const char* buffer, int32_t length) {
  int fd;
  int32_t write_timeout_ms;
  {
    AutoLock guard(lock_);
    if (closed_ || state_ != State::kConnected) return NotConnectedLocked();
    ++users_;
    fd = fd_;
    write_timeout_ms = write_timeout_ms_;
  }
  int32_t sent = 0;
  int32_t result = PP_OK;
  while (sent < length) {
    int err = 0;
    {
      AutoLock guard(lock_);
      if (closed_) {
        result = PP_ERROR_ABORTED;
        break;
      }
      ssize_t put = send(fd, buffer + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        sent += static_cast<int32_t>(put);
        continue;
      }
      err = put < 0 ? errno : EPIPE;
    }
    if (!WouldBlock(err)) {
      result = ResultFromErrno(err);
      break;
    }
    Wait wait = WaitFor(fd, POLLOUT, wake_fd_, write_timeout_ms);
    if (wait == Wait::kTimedOut) {
      result = PP_ERROR_CONNECTION_TIMEDOUT;
      break;
    }
    if (wait == Wait::kFailed) {
      result = PP_ERROR_FAILED;
      break;
    }
  }
  AutoLock guard(lock_);
  ReleaseUserLocked();
  return result == PP_OK ? sent : result;
}

int32_t SocketCore::SetNoDelay(bool on) {
  AutoLock guard(lock_);
  if (closed_) return PP_ERROR_ABORTED;
  no_delay_ = on;
  if (fd_ < 0) return PP_OK;
  int value = on ? 1 : 0;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) return ResultFromErrno(errno);
  return PP_OK;
}

void SocketCore::Close() {
  PendingRead aborted;
  {
    AutoLock guard(lock_);
    if (closed_) return;
    closed_ = true;
    if (reading_ && pending_.loop) {
      pending_.loop->RemoveWatch(pending_.watch_id, fd_);
      aborted = std::move(pending_);
      pending_ = PendingRead();
      reading_ = false;
    }
    if (wake_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t written = write(wake_fd_, &one, sizeof(one));
      (void)written;
    }
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    CloseFdIfIdleLocked();
  }
  if (aborted.loop) aborted.loop->Post(aborted.callback, PP_ERROR_ABORTED);
}

void SocketCore::SetTimeouts(int32_t connect_ms, int32_t write_ms) {
  AutoLock guard(lock_);
  if (connect_ms > 0) connect_timeout_ms_ = connect_ms;
  if (write_ms > 0) write_timeout_ms_ = write_ms;
}

}  // namespace internal

TCPSocket::TCPSocket(const InstanceHandle&) : core_(std::make_shared<internal::SocketCore>()) {}

TCPSocket::~TCPSocket() { core_->Close(); }

int32_t TCPSocket::Connect(const NetAddress& address, const CompletionCallback& callback) {
  if (!callback.IsBlocking()) return PP_ERROR_BADARGUMENT;
  PP_NetAddress_IPv4 ipv4;
  if (!address.DescribeAsIPv4Address(&ipv4)) return PP_ERROR_ADDRESS_INVALID;
  return core_->Connect(ipv4);
}

int32_t TCPSocket::Read(char* buffer, int32_t bytes_to_read, const CompletionCallback& callback) {
  if (buffer == nullptr || bytes_to_read <= 0) return PP_ERROR_BADARGUMENT;
  if (callback.IsBlocking()) return core_->ReadBlocking(buffer, bytes_to_read);
  return core_->ReadAsync(buffer, bytes_to_read, callback);
}

int32_t TCPSocket::Write(const char* buffer, int32_t bytes_to_write, const CompletionCallback& callback) {
  if (!callback.IsBlocking() || bytes_to_write < 0 || (buffer == nullptr && bytes_to_write > 0)) {
    return PP_ERROR_BADARGUMENT;
  }
  if (bytes_to_write == 0) return 0;
  return core_->Write(buffer, bytes_to_write);
}

int32_t TCPSocket::SetOption(PP_TCPSocket_Option name, const Var& value, const CompletionCallback& callback) {
  if (!callback.IsBlocking() || name != PP_TCPSOCKET_OPTION_NO_DELAY || !value.is_bool()) {
    return PP_ERROR_BADARGUMENT;
  }
  return core_->SetNoDelay(value.AsBool());
}

void TCPSocket::Close() { core_->Close(); }

void TCPSocket::SetTimeoutsForTesting(int32_t connect_timeout_ms, int32_t write_timeout_ms) {
  core_->SetTimeouts(connect_timeout_ms, write_timeout_ms);
}

}  // namespace pp
