// A plain console for benchmarks: what the engine does with a class of
// thumbnails, done the plain way, to measure the engine against. One thread,
// one epoll; written from the protocol and from nothing of the engine.
//
//   reference_console
//
// It reads page commands on standard input, one a line, and takes two:
//   connectClient:ADDRESS:PORT   a session (event NC 1 at once with its id),
//                                connected directly (NC 3 when that fails);
//   setThumbnail:ID:W:H:MS       asks that student for thumbnails.
// Everything else is ignored. A session sends the 22-byte announcement,
// answers the student's first accept with a login and counts as connected
// (NC 4) at its second accept. Fragments (0x9A) are reassembled, thumbnails
// (0x9B, 16 bits a pixel) unpacked, and each becomes one JSON line on
// standard output, as the engine writes it. The lines of one turn of the
// loop go out in one write. It ends at the end of its input.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_thumbnail.h"

namespace {

const size_t kReadBytes = 64 * 1024;
const size_t kMaxFrame = 2048;
const size_t kMaxPacket = 1 << 20;  // a reassembled packet larger than this is dropped
const int kFirstId = 65537;
const uint64_t kInputKey = ~uint64_t{0};

unsigned U16(const uint8_t* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }

void PutU16(std::string& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string Frame(const std::string& packet) {
  std::string frame(2, '\0');
  PutU16(frame, 0, static_cast<unsigned>(packet.size()));
  return frame + packet;
}

// Frame of length 20: the word 0x005A, "Chrome", zeros.
std::string Announcement() {
  std::string a(22, '\0');
  PutU16(a, 0, 20);
  PutU16(a, 2, 0x005A);
  std::memcpy(&a[4], "Chrome", 6);
  return a;
}

// Login (0x51): flags 0x0080, the user name in 32 bytes, an empty password.
std::string LoginPacket() {
  std::string p(4 + 32 + 1, '\0');
  PutU16(p, 0, 0x0051);
  PutU16(p, 2, 0x0080);
  std::memcpy(&p[4], "teacher", 7);
  return p;
}

// Thumbnail request (0x9B), 15 bytes.
std::string ThumbnailRequest(unsigned width, unsigned height, unsigned interval) {
  std::string p(15, '\0');
  PutU16(p, 0, 0x009B);
  PutU16(p, 6, width);
  PutU16(p, 8, height);
  PutU16(p, 10, interval);
  p[12] = 16;
  return p;
}

struct Session {
  int id = 0;
  int fd = -1;
  bool connecting = true;
  int accepts = 0;
  std::string in;  // bytes of frames not yet complete
  std::string out;  // bytes the socket has not taken yet
  bool want_out = false;
  std::map<uint32_t, std::string> fragments;
};

class Console {
 public:
  bool Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    return epoll_ >= 0 && Watch(0, kInputKey, EPOLLIN, EPOLL_CTL_ADD);
  }

  void Run() {
    std::vector<epoll_event> events(256);
    while (!input_ended_) {
      const int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
      if (count < 0 && errno != EINTR) return;
      for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kInputKey) {
          ReadInput();
          continue;
        }
        auto it = sessions_.find(static_cast<int>(events[i].data.u64));
        if (it == sessions_.end()) continue;
        Session& s = *it->second;
        if (s.connecting) {
          Connected(s, events[i].events);
        } else {
          if (events[i].events & EPOLLOUT) Flush(s);
          if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(s);
        }
      }
      WriteEvents();
    }
  }

 private:
  bool Watch(int fd, uint64_t key, uint32_t events, int op) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return epoll_ctl(epoll_, op, fd, &event) == 0;
  }

  void Event(const std::string& text) {
    events_ += text;
    events_ += '\n';
  }

  void WriteEvents() {
    size_t at = 0;
    while (at < events_.size()) {
      const ssize_t put = write(1, events_.data() + at, events_.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    events_.clear();
  }

  void ReadInput() {
    char chunk[65536];
    const ssize_t got = read(0, chunk, sizeof(chunk));
    if (got <= 0) {
      if (got == 0 || errno != EINTR) input_ended_ = true;
      return;
    }
    input_.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = input_.find('\n', start)) != std::string::npos; start = end + 1) {
      Command(input_.substr(start, end - start));
    }
    input_.erase(0, start);
  }

  void Command(const std::string& line) {
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (name == "connectClient") {
      Connect(rest);
    } else if (name == "setThumbnail") {
      unsigned id = 0, width = 0, height = 0, interval = 0;
      if (std::sscanf(rest.c_str(), "%u:%u:%u:%u", &id, &width, &height, &interval) != 4) return;
      auto it = sessions_.find(static_cast<int>(id));
      if (it != sessions_.end() && !it->second->connecting) Send(*it->second, Frame(ThumbnailRequest(width, height, interval)));
    }
  }

  void Connect(const std::string& where) {
    const int id = next_id_++;
    Event("{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\"}");
    const size_t colon = where.find(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(colon == std::string::npos ? 5405 : std::atoi(where.c_str() + colon + 1)));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || inet_pton(AF_INET, where.substr(0, colon).c_str(), &peer.sin_addr) != 1 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0 && errno != EINPROGRESS) ||
        !Watch(fd, static_cast<uint64_t>(id), EPOLLOUT, EPOLL_CTL_ADD)) {
      if (fd >= 0) close(fd);
      Event("{\"NC\":\"3\",\"ID\":\"" + std::to_string(id) + "\"}");
      return;
    }
    std::unique_ptr<Session> s(new Session);
    s->id = id;
    s->fd = fd;
    sessions_[id] = std::move(s);
  }

  void Connected(Session& s, uint32_t events) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (!(events & EPOLLOUT) || getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      Event("{\"NC\":\"3\",\"ID\":\"" + std::to_string(s.id) + "\"}");
      return Close(s);
    }
    s.connecting = false;
    int on = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Watch(s.fd, static_cast<uint64_t>(s.id), EPOLLIN, EPOLL_CTL_MOD);
    Send(s, Announcement());
  }

  void Close(Session& s) {
    close(s.fd);
    sessions_.erase(s.id);
  }

  void Send(Session& s, const std::string& bytes) {
    const bool idle = s.out.empty();
    s.out += bytes;
    if (idle) Flush(s);
  }

  void Flush(Session& s) {
    size_t at = 0;
    while (at < s.out.size()) {
      const ssize_t put = send(s.fd, s.out.data() + at, s.out.size() - at, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) break;
      if (put <= 0) return;  // the read sees the failure
      at += static_cast<size_t>(put);
    }
    s.out.erase(0, at);
    // Watched for room only while bytes wait.
    const bool want = !s.out.empty();
    if (want != s.want_out) {
      s.want_out = want;
      Watch(s.fd, static_cast<uint64_t>(s.id), want ? EPOLLIN | EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD);
    }
  }

  void Read(Session& s) {
    uint8_t chunk[kReadBytes];
    const ssize_t got = recv(s.fd, chunk, sizeof(chunk), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return Close(s);
    const uint8_t* data = chunk;
    size_t n = static_cast<size_t>(got);
    if (!s.in.empty()) {
      s.in.append(reinterpret_cast<const char*>(chunk), n);
      data = reinterpret_cast<const uint8_t*>(s.in.data());
      n = s.in.size();
    }
    size_t at = 0;
    while (n - at >= 2) {
      const size_t length = U16(data + at);
      if (length > kMaxFrame) return Close(s);
      if (n - at - 2 < length) break;
      Packet(s, data + at + 2, length);
      at += 2 + length;
    }
    if (s.in.empty()) {
      s.in.assign(reinterpret_cast<const char*>(data + at), n - at);
    } else {
      s.in.erase(0, at);
    }
  }

  void Packet(Session& s, const uint8_t* p, size_t n) {
    if (n < 2) return;
    switch (p[0]) {
      case 0x04:  // accept
        if (++s.accepts == 1) {
          Send(s, Frame(LoginPacket()));
        } else if (s.accepts == 2) {
          Event("{\"NC\":\"4\",\"ID\":\"" + std::to_string(s.id) + "\"}");
        }
        break;
      case 0x9A:
        Fragment(s, p, n);
        break;
      case 0x9B:
        Thumbnail(s, p, n);
        break;
      default:
        break;
    }
  }

  void Fragment(Session& s, const uint8_t* p, size_t n) {
    if (n <= 11) return;
    const uint32_t total = U32(p + 2);
    const uint32_t id = U32(p + 6);
    const bool more = p[10] != 0;
    auto it = s.fragments.find(id);
    if (it == s.fragments.end()) {
      if (!more || total > kMaxPacket) return;
      it = s.fragments.emplace(id, std::string()).first;
      it->second.reserve(total);
    }
    std::string& packet = it->second;
    packet.append(reinterpret_cast<const char*>(p + 11), n - 11);
    if (packet.size() > kMaxPacket) {
      s.fragments.erase(it);
      return;
    }
    if (more) return;
    if (packet.size() == total && packet[0] != '\x9A') Packet(s, reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    s.fragments.erase(id);
  }

  void Thumbnail(Session& s, const uint8_t* p, size_t n) {
    if (n < 14 || p[12] != 16) return;
    const unsigned width = U16(p + 6), height = U16(p + 8);
    const size_t size = static_cast<size_t>(width) * height * 2;
    if (size == 0 || size > kMaxPacket) return;
    image_.resize(size);
    const size_t written = bench::plainUnpack(p + 14, n - 14, image_.data(), size);
    std::memset(image_.data() + written, 0, size - written);
    bench::appendPlainThumbnailEvent(events_, s.id, width, height, image_.data(), size);
    events_ += '\n';
  }

  int epoll_ = -1;
  bool input_ended_ = false;
  std::string input_;
  std::string events_;  // the lines of this turn
  std::vector<uint8_t> image_;
  int next_id_ = kFirstId;
  std::map<int, std::unique_ptr<Session>> sessions_;
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  Console console;
  if (!console.Start()) {
    std::fprintf(stderr, "reference_console: no epoll: %s\n", std::strerror(errno));
    return 1;
  }
  console.Run();
  return 0;
}
