#ifndef HOST_OUTPUT_DESCRIPTOR_H
#define HOST_OUTPUT_DESCRIPTOR_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "host/reader_pace.h"

namespace host {

// Asks that a pipe behind `stream` hold at least `bytes`, and answers `stream`.
// Another kind of stream, a pipe that holds as much already, and a pipe the
// system will not widen that far (beyond what it lets a user have) stay as
// they are.
inline std::FILE* WidenPipe(std::FILE* stream, int bytes) {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return stream;
  const int holds = fcntl(fd, F_GETPIPE_SZ);
  if (holds >= 0 && holds < bytes) (void)fcntl(fd, F_SETPIPE_SZ, bytes);
  return stream;
}

// Where the host writes one of its streams (the page's events, the console),
// with two ways to write: one that never waits for whoever reads, for any
// thread, and one that waits as long as the reader takes, for a thread of the
// host's own that has nothing else to do.
//
// For the first, a pipe, a terminal or another device is opened again through
// /proc with O_NONBLOCK: a description of the host's own, so the flag reaches
// nobody else who shares the stream. A socket is written with MSG_DONTWAIT. A
// regular file never waits for a reader and is written as it is. A stream
// that none of these fits (no descriptor, or one that cannot be opened again,
// as when the host runs as another user than the one that made the pipe)
// cannot be written without waiting: `nowait()` is false then. The second
// way writes the stream's descriptor as it is: sleeping in the system until
// the reader has read costs less than being woken to try again.
//
// The descriptors written are the writer's own copies, closed with it: a write
// still under way when the stream's owner closes it can never reach another
// file that takes its number. A stream with no descriptor must stay open while
// any write to it may still be under way.
//
// A write that fails (its reader has gone: EPIPE; or any other error) fails the
// stream for good: from then on everything is taken and dropped at once,
// without a system call.
class OutputDescriptor {
 public:
  explicit OutputDescriptor(std::FILE* stream) : stream_(stream) {
    std::fflush(stream_);
    const int fd = fileno(stream_);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
      fd_ = fd;  // no descriptor to spare: the stream's own, which lives as long
    } else {
      own_fd_ = fd_;
    }
    nowait_fd_ = fd_;
    kind_ = kWaiting;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      kind_ = kFile;
    } else if (S_ISSOCK(st.st_mode)) {
      kind_ = kSocket;
    } else {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        kind_ = kNonBlocking;
        unread_ = UnreadGauge(fd_);
        return;
      }
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat again;
      if (own >= 0 && fstat(own, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
        nowait_fd_ = own_nowait_fd_ = own;
        kind_ = kNonBlocking;
      } else if (own >= 0) {
        close(own);
      }
    }
    if (kind_ != kFile) unread_ = UnreadGauge(fd_);
  }
  ~OutputDescriptor() {
    if (own_nowait_fd_ >= 0) close(own_nowait_fd_);
    if (own_fd_ >= 0) close(own_fd_);
  }
  OutputDescriptor(const OutputDescriptor&) = delete;
  OutputDescriptor& operator=(const OutputDescriptor&) = delete;

  // Whether TryWrite may be called.
  bool nowait() const { return kind_ == kFile || kind_ == kSocket || kind_ == kNonBlocking; }

  // Whether a write has failed: nothing is written any more.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Writes what the stream takes of `pieces` at once: the bytes taken, 0 when
  // it takes nothing until its reader reads. A stream that has failed takes
  // everything and drops it.
  size_t TryWrite(const iovec* pieces, size_t count) {
    if (failed()) return Total(pieces, count);
    if (kind_ == kSocket) return Send(pieces, count, MSG_DONTWAIT);
    return Put(nowait_fd_, pieces, count);
  }

  // Writes some of `pieces`, waiting for the reader if need be: the bytes
  // taken, 0 only when the stream's own descriptor does not wait (then
  // WaitWritable). A stream that has failed takes everything and drops it.
  size_t Write(const iovec* pieces, size_t count) {
    if (failed()) return Total(pieces, count);
    if (kind_ == kSocket) return Send(pieces, count, 0);
    if (kind_ != kNone) return Put(fd_, pieces, count);
    for (size_t i = 0; i < count; ++i) {
      if (std::fwrite(pieces[i].iov_base, 1, pieces[i].iov_len, stream_) != pieces[i].iov_len) failed_.store(true);
    }
    if (std::fflush(stream_) != 0) failed_.store(true);
    return Total(pieces, count);
  }

  // What the stream holds that its reader has not taken yet; false when the system does
  // not tell (a file, which never waits for a reader, does not).
  bool Unread(size_t* bytes) const { return unread_.Read(bytes); }
  bool tells_unread() const { return unread_.works(); }

  // Whether the reader has gone (a pipe with no reader, a connection that failed), waiting
  // for that at most `limitMs`: what the stream still holds will never be taken, and the
  // next write fails it.
  bool ReaderGone(int limitMs = 0) const {
    if (fd_ < 0) return false;
    pollfd entry{nowait_fd_, 0, 0};
    return poll(&entry, 1, limitMs) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0;
  }

  // Waits until the stream takes more (or has failed), at most `limitMs` (-1: no limit);
  // false when the time ran out.
  bool WaitWritable(int limitMs) {
    if (fd_ < 0 || failed()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    pollfd entry{nowait_fd_, POLLOUT, 0};
    int left = limitMs;
    for (;;) {
      const int ready = poll(&entry, 1, left);
      if (ready >= 0) return ready != 0;
      if (errno != EINTR) {
        // Waiting is impossible: trying again at once would spin.
        failed_.store(true);
        return true;
      }
      if (limitMs >= 0) {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
      }
    }
  }

 private:
  enum Kind {
    kNone,         // no descriptor: through the stream's buffer
    kWaiting,      // a descriptor that cannot be written without waiting
    kFile,         // writes never wait for a reader
    kSocket,       // written with MSG_DONTWAIT
    kNonBlocking,  // a description of O_NONBLOCK
  };

  static size_t Total(const iovec* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].iov_len;
    return total;
  }

  size_t Put(int fd, const iovec* pieces, size_t count) {
    for (;;) {
      const ssize_t put = writev(fd, pieces, static_cast<int>(count));
      if (put >= 0) return static_cast<size_t>(put);
      if (errno != EINTR) return Failed(pieces, count);
    }
  }

  // A reader that has gone raises no SIGPIPE here, whatever the process does with it.
  size_t Send(const iovec* pieces, size_t count, int flags) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t put = sendmsg(fd_, &message, flags | MSG_NOSIGNAL);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno != EINTR) return Failed(pieces, count);
    }
  }

  // What a write that failed with errno counts as: nothing yet, or everything dropped.
  size_t Failed(const iovec* pieces, size_t count) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    failed_.store(true);
    return Total(pieces, count);
  }

  std::FILE* const stream_;
  int fd_ = -1;              // written by Write (and WaitWritable, for a stream that waits)
  int nowait_fd_ = -1;       // one that never waits, where there is one
  int own_fd_ = -1;          // fd_ when it is a copy: closed with this
  int own_nowait_fd_ = -1;   // the description opened again: closed with this
  Kind kind_ = kNone;
  UnreadGauge unread_;
  std::atomic<bool> failed_{false};
};

}  // namespace host

#endif  // HOST_OUTPUT_DESCRIPTOR_H
