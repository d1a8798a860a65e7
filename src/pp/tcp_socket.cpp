#include "pp/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "pp/errors.h"
#include "pp/lock.h"
#include "pp/loop_core.h"

namespace pp {
namespace internal {

namespace {

enum class Wait { kReady, kTimedOut, kFailed };

// Waits until `fd` shows `events` (or hangs up); `timeout_ms` below 0 waits
// without limit. Close wakes it by shutting the socket down.
Wait WaitFor(int fd, short events, int32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int remaining = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      remaining = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    pollfd entry{fd, events, 0};
    int count = poll(&entry, 1, remaining);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    return count == 0 ? Wait::kTimedOut : Wait::kReady;
  }
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

sockaddr_in ToSockaddr(const PP_NetAddress_IPv4& address) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = address.port;  // already in network order
  std::memcpy(&peer.sin_addr.s_addr, address.addr, sizeof(address.addr));
  return peer;
}

}  // namespace

// The state of one socket, shared with the loops that watch it and with the
// callbacks of its timers.
class SocketCore final : public LoopWatcher, public std::enable_shared_from_this<SocketCore> {
 public:
  enum Kind { kConnect = 0, kRead = 1, kWrite = 2, kKinds = 3 };

  SocketCore() = default;
  ~SocketCore();
  SocketCore(const SocketCore&) = delete;
  SocketCore& operator=(const SocketCore&) = delete;

  int32_t ConnectBlocking(const PP_NetAddress_IPv4& address);
  int32_t ConnectAsync(const PP_NetAddress_IPv4& address, const CompletionCallback& callback);
  int32_t ReadBlocking(char* buffer, int32_t length);
  int32_t WriteBlocking(const char* buffer, int32_t length);
  // A read or write with a callback (a write's buffer is only read from).
  int32_t TransferAsync(Kind kind, char* buffer, int32_t length, const CompletionCallback& callback);
  int32_t SetNoDelay(bool on);
  int32_t SetUserTimeout(int32_t ms);
  void Close();
  void SetTimeouts(int32_t connect_ms, int32_t write_ms);

  void OnEvents(uint64_t watch_id, uint32_t events) override;
  void OnLoopEnded(uint64_t watch_id) override;

 private:
  enum class State { kNew, kConnecting, kConnected, kFailed };

  // One call with a callback, waiting to complete.
  struct Op {
    bool active = false;
    uint64_t serial = 0;  // tells a stale serve or time-out from the current call
    char* buffer = nullptr;
    int32_t length = 0;
    CompletionCallback callback;
    std::shared_ptr<LoopCore> loop;  // the issuing thread's
    uint64_t timer = 0;              // a time-out waiting on `loop`
    bool serve_posted = false;
  };

  // A callback to run once the lock is released: at once, or posted to a loop.
  struct Done {
    CompletionCallback callback;
    int32_t result;
    std::shared_ptr<LoopCore> post_to;
  };

  static void Run(std::vector<Done>& done);

  // With lock_ held. ----
  int32_t NotConnectedLocked() const { return closed_ ? PP_ERROR_ABORTED : PP_ERROR_FAILED; }
  bool AnyActiveLocked() const;
  // Makes sure the socket is watched; a call from `loop` is served through it
  // when the socket is not watched there. False when no loop can watch it.
  bool WatchLocked(LoopCore* loop);
  void UnwatchLocked();
  // Starts the op: `loop` is the issuing thread's.
  Op& BeginLocked(Kind kind, char* buffer, int32_t length, const CompletionCallback& callback, LoopCore* loop);
  // Ends the op with `result`; its callback runs at once when `may_run_here`
  // and this is its thread, else it is posted to its loop.
  void FinishLocked(Kind kind, int32_t result, bool may_run_here, std::vector<Done>* done);
  // One try of a read or write on the op's own thread; finishes it unless
  // the socket would block.
  void TryLocked(Kind kind, std::vector<Done>* done);
  // A read or write that may progress: tried now on its own thread when
  // `may_run_here`, else tried through its loop.
  void ServeLocked(Kind kind, bool may_run_here, std::vector<Done>* done);
  void FinishConnectLocked(std::vector<Done>* done);
  // An op issued with an optional callback that may finish at once: its
  // result, or PP_OK_COMPLETIONPENDING.
  int32_t TryAtOnceLocked(Kind kind, std::vector<Done>* done);
  uint64_t StartTimerLocked(Kind kind, int32_t timeout_ms);
  // A callback that calls `method` with the current op of `kind`, if the socket still exists.
  CompletionCallback OpCallbackLocked(Kind kind, void (SocketCore::*method)(Kind, uint64_t));
  // The descriptor of a connect about to begin: PP_OK, or why it cannot begin.
  int32_t OpenLocked();
  // A blocking read or write: PP_OK and the descriptor to use, or why it cannot start.
  int32_t BeginBlockingLocked(Kind kind, int* fd);
  void EndBlockingLocked(Kind kind);
  // Gives the descriptor back once no blocking call uses it, on a socket
  // closed or failed.
  void CloseFdIfIdleLocked();

  // On the op's loop. ----
  void Serve(Kind kind, uint64_t serial);
  void TimedOut(Kind kind, uint64_t serial);

  Lock lock_;
  int fd_ = -1;
  State state_ = State::kNew;
  bool closed_ = false;
  bool no_delay_ = false;
  int32_t user_timeout_ms_ = 0;  // 0: the system's
  bool blocked_[kKinds] = {};  // a blocking read or write is under way
  int users_ = 0;                 // blocking calls using fd_ outside the lock
  // The loop that watches fd_, and what it last told of it.
  std::shared_ptr<LoopCore> home_;
  uint64_t watch_id_ = 0;
  bool readable_ = false;
  bool writable_ = false;
  // Reported once by the loop and lasting: the peer's end of stream (or a
  // failure) for reads, a hang-up or failure for writes.
  bool read_ends_ = false;
  bool write_ends_ = false;
  Op ops_[kKinds];
  uint64_t next_serial_ = 1;
  int32_t connect_timeout_ms_ = TCPSocket::kConnectTimeoutMs;
  int32_t write_timeout_ms_ = TCPSocket::kWriteTimeoutMs;
};

SocketCore::~SocketCore() {
  if (fd_ >= 0) close(fd_);
}

void SocketCore::Run(std::vector<Done>& done) {
  for (Done& entry : done) {
    if (entry.post_to) {
      entry.post_to->Post(std::move(entry.callback), entry.result);  // dropped when that loop has ended
    } else {
      entry.callback.Run(entry.result);
    }
  }
  done.clear();
}

bool SocketCore::AnyActiveLocked() const {
  for (const Op& op : ops_) {
    if (op.active) return true;
  }
  return false;
}

void SocketCore::CloseFdIfIdleLocked() {
  if (users_ == 0 && fd_ >= 0 && (closed_ || state_ == State::kFailed)) {
    UnwatchLocked();
    close(fd_);
    fd_ = -1;
  }
}

bool SocketCore::WatchLocked(LoopCore* loop) {
  if (home_ && (home_.get() == loop || AnyActiveLocked())) return true;
  UnwatchLocked();
  uint64_t watch_id = loop->AddWatch(fd_, weak_from_this());
  if (watch_id == 0) return false;
  home_ = loop->shared_from_this();
  watch_id_ = watch_id;
  // Not known yet on this loop: the next read or write tries.
  readable_ = true;
  writable_ = true;
  return true;
}

void SocketCore::UnwatchLocked() {
  if (home_) home_->RemoveWatch(watch_id_, fd_);
  home_.reset();
  watch_id_ = 0;
}

SocketCore::Op& SocketCore::BeginLocked(Kind kind, char* buffer, int32_t length, const CompletionCallback& callback,
                                        LoopCore* loop) {
  Op& op = ops_[kind];
  op = Op();
  op.active = true;
  op.serial = next_serial_++;
  op.buffer = buffer;
  op.length = length;
  op.callback = callback;
  op.loop = loop->shared_from_this();
  return op;
}

void SocketCore::FinishLocked(Kind kind, int32_t result, bool may_run_here, std::vector<Done>* done) {
  Op& op = ops_[kind];
  if (!op.active) return;
  if (op.timer != 0) op.loop->CancelDelayed(op.timer);
  const bool here = may_run_here && op.loop.get() == LoopCore::Current();
  done->push_back(Done{std::move(op.callback), result, here ? nullptr : op.loop});
  op = Op();
}

void SocketCore::TryLocked(Kind kind, std::vector<Done>* done) {
  Op& op = ops_[kind];
  if (!op.active || fd_ < 0) return;
  ssize_t got;
  int err = 0;
  do {
    got = kind == kRead ? recv(fd_, op.buffer, static_cast<size_t>(op.length), MSG_DONTWAIT)
                        : send(fd_, op.buffer, static_cast<size_t>(op.length), MSG_DONTWAIT | MSG_NOSIGNAL);
    err = got < 0 ? errno : 0;
  } while (got < 0 && err == EINTR);
  bool& ready = kind == kRead ? readable_ : writable_;
  if ((got < 0 && WouldBlock(err)) || (got == 0 && kind == kWrite)) {
    ready = false;  // the next edge reported by the loop brings it back
    return;
  }
  // A short count drained the socket (read) or filled it (write), unless the
  // loop has reported a hang-up or failure: those stay, every later call
  // meets them again at once, and no further edge would say so.
  if (got > 0 && got < op.length && !(kind == kRead ? read_ends_ : write_ends_)) ready = false;
  FinishLocked(kind, got >= 0 ? static_cast<int32_t>(got) : ResultFromErrno(err), true, done);
}

void SocketCore::ServeLocked(Kind kind, bool may_run_here, std::vector<Done>* done) {
  Op& op = ops_[kind];
  if (!op.active) return;
  if (may_run_here && op.loop.get() == LoopCore::Current()) {
    TryLocked(kind, done);
    return;
  }
  if (op.serve_posted) return;
  op.serve_posted = true;
  if (!op.loop->Post(OpCallbackLocked(kind, &SocketCore::Serve), PP_OK)) {
    // Its loop has ended: the call can never complete, so it ends here (its callback is
    // dropped with the loop) rather than hold the kind busy for good.
    FinishLocked(kind, PP_ERROR_ABORTED, false, done);
  }
}

void SocketCore::Serve(Kind kind, uint64_t serial) {
  std::vector<Done> done;
  {
    AutoLock guard(lock_);
    Op& op = ops_[kind];
    if (closed_ || !op.active || op.serial != serial) return;
    op.serve_posted = false;
    if (kind == kRead ? readable_ : writable_) TryLocked(kind, &done);
  }
  Run(done);
}

uint64_t SocketCore::StartTimerLocked(Kind kind, int32_t timeout_ms) {
  return ops_[kind].loop->PostDelayed(OpCallbackLocked(kind, &SocketCore::TimedOut), PP_OK, timeout_ms);
}

CompletionCallback SocketCore::OpCallbackLocked(Kind kind, void (SocketCore::*method)(Kind, uint64_t)) {
  // Weak: a socket closed and freed meanwhile is not kept alive by its loop's queue. The
  // serial tells a later op of the same kind from this one.
  std::weak_ptr<SocketCore> weak = weak_from_this();
  const uint64_t serial = ops_[kind].serial;
  return CompletionCallback([weak, method, kind, serial](int32_t) {
    if (std::shared_ptr<SocketCore> core = weak.lock()) ((*core).*method)(kind, serial);
  });
}

void SocketCore::TimedOut(Kind kind, uint64_t serial) {
  std::vector<Done> done;
  {
    AutoLock guard(lock_);
    Op& op = ops_[kind];
    if (!op.active || op.serial != serial) return;
    op.timer = 0;  // it has fired
    if (kind == kConnect) {
      state_ = State::kFailed;
      CloseFdIfIdleLocked();
    }
    FinishLocked(kind, PP_ERROR_CONNECTION_TIMEDOUT, true, &done);
  }
  Run(done);
}

int32_t SocketCore::TryAtOnceLocked(Kind kind, std::vector<Done>* done) {
  const Op& op = ops_[kind];
  const bool ready = kind == kRead ? readable_ : writable_;
  if (!ready) return PP_OK_COMPLETIONPENDING;
  if (!op.callback.IsOptional()) {
    // Never on the caller's stack: the try runs from the loop.
    ServeLocked(kind, false, done);
    return PP_OK_COMPLETIONPENDING;
  }
  TryLocked(kind, done);
  if (done->empty()) return PP_OK_COMPLETIONPENDING;
  const int32_t result = done->back().result;
  done->clear();  // an optional callback that finished at once never runs
  return result;
}

// ---- connect ----

int32_t SocketCore::OpenLocked() {
  if (closed_) return PP_ERROR_ABORTED;
  if (state_ != State::kNew) return state_ == State::kConnecting ? PP_ERROR_INPROGRESS : PP_ERROR_FAILED;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno, PP_ERROR_CONNECTION_FAILED);
  if (no_delay_) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  if (user_timeout_ms_ > 0) {
    unsigned int ms = static_cast<unsigned int>(user_timeout_ms_);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof(ms));
  }
  fd_ = fd;
  state_ = State::kConnecting;
  return PP_OK;
}

int32_t SocketCore::ConnectBlocking(const PP_NetAddress_IPv4& address) {
  int fd;
  int32_t connect_timeout_ms;
  {
    AutoLock guard(lock_);
    const int32_t refused = OpenLocked();
    if (refused != PP_OK) return refused;
    fd = fd_;
    ++users_;
    connect_timeout_ms = connect_timeout_ms_;
  }

  const sockaddr_in peer = ToSockaddr(address);

  int32_t result = PP_OK;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    int err = errno;
    bool closed;
    {
      // A Close that came before the connect began could not wake the wait.
      AutoLock guard(lock_);
      closed = closed_;
    }
    if (closed) {
      result = PP_ERROR_ABORTED;
    } else if (err == EINPROGRESS || err == EINTR) {
      switch (WaitFor(fd, POLLOUT, connect_timeout_ms)) {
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
  --users_;
  CloseFdIfIdleLocked();
  return result;
}

int32_t SocketCore::ConnectAsync(const PP_NetAddress_IPv4& address, const CompletionCallback& callback) {
  LoopCore* loop = LoopCore::Current();
  if (loop == nullptr) return PP_ERROR_NO_MESSAGE_LOOP;
  std::vector<Done> done;
  int32_t result = PP_OK_COMPLETIONPENDING;
  {
    AutoLock guard(lock_);
    const int32_t refused = OpenLocked();
    if (refused != PP_OK) return refused;
    const int fd = fd_;
    if (!WatchLocked(loop)) {
      state_ = State::kFailed;
      CloseFdIfIdleLocked();
      return PP_ERROR_FAILED;
    }
    // Nothing can be read or written before the connect has ended.
    readable_ = false;
    writable_ = false;
    Op& op = BeginLocked(kConnect, nullptr, 0, callback, loop);

    const sockaddr_in peer = ToSockaddr(address);
    int err = 0;
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
      err = rc != 0 ? errno : 0;
    } while (rc != 0 && err == EINTR);

    if (rc != 0 && err == EINPROGRESS) {
      op.timer = StartTimerLocked(kConnect, connect_timeout_ms_);
    } else {
      // Settled at once: reported like any other completion, unless the
      // callback is optional.
      state_ = rc == 0 ? State::kConnected : State::kFailed;
      readable_ = writable_ = rc == 0;
      const int32_t outcome = rc == 0 ? PP_OK : ResultFromErrno(err, PP_ERROR_CONNECTION_FAILED);
      CloseFdIfIdleLocked();
      const bool optional = callback.IsOptional();
      FinishLocked(kConnect, outcome, false, &done);
      if (optional) {
        done.clear();
        result = outcome;
      }
    }
  }
  Run(done);
  return result;
}

void SocketCore::FinishConnectLocked(std::vector<Done>* done) {
  int so_error = 0;
  socklen_t size = sizeof(so_error);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &size) != 0) so_error = errno;
  state_ = so_error == 0 ? State::kConnected : State::kFailed;
  CloseFdIfIdleLocked();
  FinishLocked(kConnect, so_error == 0 ? PP_OK : ResultFromErrno(so_error, PP_ERROR_CONNECTION_FAILED), true, done);
}

// ---- read ----

int32_t SocketCore::TransferAsync(Kind kind, char* buffer, int32_t length, const CompletionCallback& callback) {
  LoopCore* loop = LoopCore::Current();
  if (loop == nullptr) return PP_ERROR_NO_MESSAGE_LOOP;
  std::vector<Done> done;
  int32_t result;
  {
    AutoLock guard(lock_);
    if (closed_ || state_ != State::kConnected) return NotConnectedLocked();
    if (ops_[kind].active || blocked_[kind]) return PP_ERROR_INPROGRESS;
    if (!WatchLocked(loop)) return PP_ERROR_FAILED;
    BeginLocked(kind, buffer, length, callback, loop);
    result = TryAtOnceLocked(kind, &done);
    // A write that waits may wait only so long for the peer to take a byte.
    if (kind == kWrite && result == PP_OK_COMPLETIONPENDING && ops_[kWrite].active) {
      ops_[kWrite].timer = StartTimerLocked(kWrite, write_timeout_ms_);
    }
  }
  Run(done);
  return result;
}

int32_t SocketCore::BeginBlockingLocked(Kind kind, int* fd) {
  if (closed_ || state_ != State::kConnected) return NotConnectedLocked();
  if (ops_[kind].active || blocked_[kind]) return PP_ERROR_INPROGRESS;
  blocked_[kind] = true;
  ++users_;
  *fd = fd_;
  return PP_OK;
}

void SocketCore::EndBlockingLocked(Kind kind) {
  blocked_[kind] = false;
  --users_;
  CloseFdIfIdleLocked();
}

int32_t SocketCore::ReadBlocking(char* buffer, int32_t length) {
  int fd = -1;
  {
    AutoLock guard(lock_);
    const int32_t refused = BeginBlockingLocked(kRead, &fd);
    if (refused != PP_OK) return refused;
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
      if (got >= 0 || (!WouldBlock(err) && err != EINTR)) {
        result = got >= 0 ? static_cast<int32_t>(got) : ResultFromErrno(err);
        break;
      }
    }
    if (WaitFor(fd, POLLIN, -1) == Wait::kFailed) {
      result = PP_ERROR_FAILED;
      break;
    }
  }
  AutoLock guard(lock_);
  EndBlockingLocked(kRead);
  return result;
}

// ---- write ----

int32_t SocketCore::WriteBlocking(const char* buffer, int32_t length) {
  int fd = -1;
  int32_t write_timeout_ms;
  {
    AutoLock guard(lock_);
    const int32_t refused = BeginBlockingLocked(kWrite, &fd);
    if (refused != PP_OK) return refused;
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
      err = put < 0 ? errno : EAGAIN;
    }
    if (err == EINTR) continue;
    if (!WouldBlock(err)) {
      result = ResultFromErrno(err);
      break;
    }
    Wait wait = WaitFor(fd, POLLOUT, write_timeout_ms);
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
  EndBlockingLocked(kWrite);
  return result == PP_OK ? sent : result;
}

// ---- events, options, close ----

void SocketCore::OnEvents(uint64_t watch_id, uint32_t events) {
  std::vector<Done> done;
  {
    AutoLock guard(lock_);
    if (closed_ || watch_id != watch_id_) return;  // a stale report
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) read_ends_ = true;
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) write_ends_ = true;
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) readable_ = true;
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) writable_ = true;
    if (state_ == State::kConnecting && ops_[kConnect].active && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
      FinishConnectLocked(&done);
    }
    if (state_ == State::kConnected) {
      if (readable_) ServeLocked(kRead, true, &done);
      if (writable_) ServeLocked(kWrite, true, &done);
    }
  }
  Run(done);
}

void SocketCore::OnLoopEnded(uint64_t watch_id) {
  std::vector<Done> dropped;  // callbacks that can never run, freed outside the lock
  std::vector<Done> done;
  {
    AutoLock guard(lock_);
    if (watch_id != watch_id_ || !home_) return;
    std::shared_ptr<LoopCore> ended = home_;
    home_.reset();
    watch_id_ = 0;
    // Calls issued from the ended loop can never complete there.
    for (int kind = 0; kind < kKinds; ++kind) {
      Op& op = ops_[kind];
      if (!op.active || op.loop != ended) continue;
      if (kind == kConnect) state_ = State::kFailed;
      dropped.push_back(Done{std::move(op.callback), PP_ERROR_ABORTED, nullptr});
      op = Op();
    }
    CloseFdIfIdleLocked();
    // The others go on, watched by the loop of one of them; those whose loop has ended
    // too are given up.
    for (int kind = 0; kind < kKinds && fd_ >= 0; ++kind) {
      Op& op = ops_[kind];
      if (!op.active) continue;
      if (!home_ && !WatchLocked(op.loop.get())) {
        if (kind == kConnect) state_ = State::kFailed;
        dropped.push_back(Done{std::move(op.callback), PP_ERROR_ABORTED, nullptr});
        op = Op();
        continue;
      }
      if (kind != kConnect) ServeLocked(static_cast<Kind>(kind), false, &done);
    }
    CloseFdIfIdleLocked();
  }
  Run(done);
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

int32_t SocketCore::SetUserTimeout(int32_t ms) {
  AutoLock guard(lock_);
  if (closed_) return PP_ERROR_ABORTED;
  user_timeout_ms_ = ms;
  if (fd_ < 0) return PP_OK;
  unsigned int value = static_cast<unsigned int>(ms);
  if (setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof(value)) != 0) return ResultFromErrno(errno);
  return PP_OK;
}

void SocketCore::Close() {
  std::vector<Done> aborted;
  {
    AutoLock guard(lock_);
    if (closed_) return;
    closed_ = true;
    for (int kind = 0; kind < kKinds; ++kind) {
      if (ops_[kind].active) FinishLocked(static_cast<Kind>(kind), PP_ERROR_ABORTED, false, &aborted);
    }
    UnwatchLocked();
    // Wakes blocked calls: their waits see the socket shut down.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    CloseFdIfIdleLocked();
  }
  Run(aborted);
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
  PP_NetAddress_IPv4 ipv4;
  if (!address.DescribeAsIPv4Address(&ipv4)) return PP_ERROR_ADDRESS_INVALID;
  return callback.IsBlocking() ? core_->ConnectBlocking(ipv4) : core_->ConnectAsync(ipv4, callback);
}

int32_t TCPSocket::Read(char* buffer, int32_t bytes_to_read, const CompletionCallback& callback) {
  if (buffer == nullptr || bytes_to_read <= 0) return PP_ERROR_BADARGUMENT;
  if (callback.IsBlocking()) return core_->ReadBlocking(buffer, bytes_to_read);
  return core_->TransferAsync(internal::SocketCore::kRead, buffer, bytes_to_read, callback);
}

int32_t TCPSocket::Write(const char* buffer, int32_t bytes_to_write, const CompletionCallback& callback) {
  if (bytes_to_write < 0 || (buffer == nullptr && bytes_to_write > 0)) return PP_ERROR_BADARGUMENT;
  if (callback.IsBlocking()) return bytes_to_write == 0 ? 0 : core_->WriteBlocking(buffer, bytes_to_write);
  if (bytes_to_write == 0) return PP_ERROR_BADARGUMENT;
  return core_->TransferAsync(internal::SocketCore::kWrite, const_cast<char*>(buffer), bytes_to_write, callback);
}

int32_t TCPSocket::SetOption(PP_TCPSocket_Option name, const Var& value, const CompletionCallback& callback) {
  if (!callback.IsBlocking()) return PP_ERROR_BADARGUMENT;
  if (name == PP_TCPSOCKET_OPTION_NO_DELAY && value.is_bool()) return core_->SetNoDelay(value.AsBool());
  if (name == PP_TCPSOCKET_OPTION_USER_TIMEOUT && value.is_int() && value.AsInt() >= 0) {
    return core_->SetUserTimeout(value.AsInt());
  }
  return PP_ERROR_BADARGUMENT;
}

void TCPSocket::Close() { core_->Close(); }

void TCPSocket::SetTimeoutsForTesting(int32_t connect_timeout_ms, int32_t write_timeout_ms) {
  core_->SetTimeouts(connect_timeout_ms, write_timeout_ms);
}

}  // namespace pp
