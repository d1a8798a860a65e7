#ifndef HOST_OUTPUT_DESCRIPTOR_H
#define HOST_OUTPUT_DESCRIPTOR_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

namespace host {

// Where the host writes one of its streams (the page's events, the console),
// with two ways to write: one that never waits for whoever reads, for any
// thread, and one that waits as long as the reader takes, for a thread of the
// host's own that has nothing else to do.
//
// For the first, a pipe, a terminal or another device is opened again through
// /proc with O_NONBLOCK: a description of the host's own, so the flag reaches
// nobody else who shares the stream. A socket is written with MSG_DONTWAIT. A
// regular file never waits for a reader and is written as it is. A stream
// that none of these fits (no descriptor, or one that cannot be opened again)
// cannot be written without waiting: `nowait()` is false then. The second
// way writes the stream's own descriptor as it is: sleeping in the system
// until the reader has read costs less than being woken to try again.
class OutputDescriptor {
 public:
  explicit OutputDescriptor(std::FILE* stream) : stream_(stream) {
    std::fflush(stream_);
    const int fd = fileno(stream_);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    fd_ = nowait_fd_ = fd;
    kind_ = kWaiting;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      kind_ = kFile;
    } else if (S_ISSOCK(st.st_mode)) {
      kind_ = kSocket;
    } else {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        kind_ = kNonBlocking;
        return;
      }
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat again;
      if (own >= 0 && fstat(own, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
        nowait_fd_ = own_ = own;
        kind_ = kNonBlocking;
      } else if (own >= 0) {
        close(own);
      }
    }
  }
  ~OutputDescriptor() {
    if (own_ >= 0) close(own_);
  }
  OutputDescriptor(const OutputDescriptor&) = delete;
  OutputDescriptor& operator=(const OutputDescriptor&) = delete;

  // Whether TryWrite may be called.
  bool nowait() const { return kind_ == kFile || kind_ == kSocket || kind_ == kNonBlocking; }

  // Writes what the stream takes of `pieces` at once: the bytes taken, 0 when
  // it takes nothing until its reader reads. A stream that has failed takes
  // everything and drops it.
  size_t TryWrite(const iovec* pieces, size_t count) {
    if (kind_ != kSocket) return Put(nowait_fd_, pieces, count);
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t put = sendmsg(fd_, &message, MSG_DONTWAIT);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno != EINTR) return Failed(pieces, count);
    }
  }

  // Writes some of `pieces`, waiting for the reader if need be: the bytes
  // taken, 0 only when the stream's own descriptor does not wait (then
  // WaitWritable).
  size_t Write(const iovec* pieces, size_t count) {
    if (kind_ != kNone) return Put(fd_, pieces, count);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      std::fwrite(pieces[i].iov_base, 1, pieces[i].iov_len, stream_);
      total += pieces[i].iov_len;
    }
    std::fflush(stream_);
    return total;
  }

  // Waits until the stream takes more (or has failed), at most `limitMs` (-1: no limit);
  // false when the time ran out.
  bool WaitWritable(int limitMs) {
    if (fd_ < 0) return true;
    pollfd entry{nowait_fd_, POLLOUT, 0};
    int ready;
    while ((ready = poll(&entry, 1, limitMs)) < 0 && errno == EINTR) {
    }
    return ready != 0;
  }

 private:
  enum Kind {
    kNone,         // no descriptor: through the stream's buffer
    kWaiting,      // a descriptor that cannot be written without waiting
    kFile,         // writes never wait for a reader
    kSocket,       // written with MSG_DONTWAIT
    kNonBlocking,  // a description of O_NONBLOCK
  };

  size_t Put(int fd, const iovec* pieces, size_t count) {
    for (;;) {
      const ssize_t put = writev(fd, pieces, static_cast<int>(count));
      if (put >= 0) return static_cast<size_t>(put);
      if (errno != EINTR) return Failed(pieces, count);
    }
  }

  // What a write that failed with errno counts as: nothing yet, or everything dropped.
  static size_t Failed(const iovec* pieces, size_t count) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].iov_len;
    return total;
  }

  std::FILE* const stream_;
  int fd_ = -1;         // the stream's own
  int nowait_fd_ = -1;  // one that never waits, where there is one
  int own_ = -1;        // the description opened again, closed with this
  Kind kind_ = kNone;
};

}  // namespace host

#endif  // HOST_OUTPUT_DESCRIPTOR_H
