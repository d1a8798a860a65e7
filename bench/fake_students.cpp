// A fake student agent for benchmarks: one process that serves many students
// at once, written from the protocol and from nothing of the engine.
//
//   fake_students [--port 5405] [--interval-ms 1000] [--frozen 127.0.0.253]... [--stamp 1]
//                 [--help-every-s S]
//
// It listens on every address of the port (run it in a network namespace
// with only the loopback up), so each loopback address 127.x.y.z plays one
// student machine. A student takes the console's 22-byte announcement,
// opens the handshake with an accept packet and answers the login with its
// name and a second accept. Once the console asks for thumbnails (packet
// 0x9B) it sends one 160 x 120 16-bit thumbnail (run-length packed, cut into
// fragment packets 0x9A) every interval, starting at a random phase. A
// student at a --frozen address stops reading and sending right after its
// handshake, as a machine that hangs. Everything else the console sends is
// read and ignored. With --stamp 1, the first pixels of every thumbnail hold
// "STMP" and the time it was sent (steady clock, nanoseconds, little-endian),
// so that a page can tell how old a thumbnail is when it reads it. With
// --help-every-s S, every student past its handshake asks for help (packet
// 0x4A, message "help N", N counting its requests) every S seconds, starting
// at a random phase. It prints
// "ready PORT" once listening, statistics on standard error every ten
// seconds, and runs until stopped by a signal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
typedef std::string Bytes;

volatile sig_atomic_t g_stop = 0;

void PutU16(Bytes& b, size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}

unsigned U16(const Bytes& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

Bytes Frame(const Bytes& packet) {
  Bytes frame;
  PutU16(frame, 0, static_cast<unsigned>(packet.size()));
  return frame + packet;
}

// The agent's accept (0x04): version 201, a serial, three buffers, no wait
// for the user, the scrambler seed.
Bytes AcceptPacket() {
  Bytes p(28, '\0');
  PutU16(p, 0, 0x0004);
  PutU16(p, 2, 201);
  std::memcpy(&p[4], "SN-BENCH", 8);
  PutU16(p, 14, 3);
  PutU16(p, 26, 0x1234);
  return p;
}

// The name response (0x02): the client name at offset 2.
Bytes NameResponsePacket(const std::string& name) {
  Bytes p(28, '\0');
  PutU16(p, 0, 0x0002);
  std::memcpy(&p[2], name.data(), std::min<size_t>(name.size(), 15));
  return p;
}

// A 160 x 120 16-bit thumbnail (0x9B): per row 32 distinct pixels, a run of
// 96 of one colour, 32 distinct pixels again, packed with two-byte units.
Bytes ThumbnailPacket(unsigned width, unsigned height) {
  Bytes p(14, '\0');
  PutU16(p, 0, 0x009B);
  PutU16(p, 6, width);
  PutU16(p, 8, height);
  p[12] = 16;
  p += '\x80';  // the unit follows: two bytes a pixel
  p += '\x02';
  const unsigned edge = std::min(32u, width / 2);
  const unsigned run = width - 2 * edge;
  for (unsigned y = 0; y < height; ++y) {
    for (int side = 0; side < 2; ++side) {
      for (unsigned done = 0; done < edge;) {
        const unsigned n = std::min(edge - done, 63u);  // literal bytes: at most 127
        p += static_cast<char>(2 * n);
        for (unsigned i = 0; i < n; ++i) {
          p += static_cast<char>((y * 7 + done + i) & 0xFF);
          p += static_cast<char>((y + side * 13 + i * 3) & 0xFF);
        }
        done += n;
      }
      if (side == 0) {
        for (unsigned done = 0; done < run;) {
          const unsigned n = std::min(run - done, 127u);
          p += static_cast<char>(0x80 + n);
          p += static_cast<char>(0x1F);
          p += static_cast<char>(y & 0xFF);
          done += n;
        }
      }
    }
  }
  p += '\0';
  return p;
}

// The packet cut into fragment packets (0x9A): total length, an id, a "more"
// flag, then at most 917 bytes, each as a frame. The id sits at offset 2 + 6
// of every frame.
Bytes FragmentFrames(const Bytes& packet) {
  const size_t kPiece = 917;
  Bytes frames;
  for (size_t at = 0; at < packet.size(); at += kPiece) {
    const size_t n = std::min(kPiece, packet.size() - at);
    Bytes f(11, '\0');
    PutU16(f, 0, 0x009A);
    PutU32(f, 2, static_cast<uint32_t>(packet.size()));
    f[10] = at + n < packet.size() ? 1 : 0;
    f.append(packet, at, n);
    frames += Frame(f);
  }
  return frames;
}

struct Student {
  int fd = -1;
  uint32_t address = 0;  // host order
  bool frozen = false;
  bool announced = false;
  bool stopped = false;  // frozen and past its handshake
  bool streaming = false;
  Clock::time_point due;
  bool helping = false;  // past its handshake, with help requests asked for
  Clock::time_point help_due;
  unsigned helps = 0;
  uint32_t next_id = 1;
  Bytes in;
  Bytes out;
  size_t out_at = 0;
  bool want_out = false;
};

class Agent {
 public:
  Agent(int port, int interval_ms, std::set<uint32_t> frozen, bool stamp, int help_every_s)
      : port_(port), interval_(std::chrono::milliseconds(interval_ms)), frozen_(std::move(frozen)), stamp_(stamp),
        help_every_(std::chrono::seconds(help_every_s)),
        thumbnail_(FragmentFrames(ThumbnailPacket(160, 120))), random_(12345) {
    // The fragment id of each frame, to number every thumbnail anew.
    for (size_t at = 0; at < thumbnail_.size();) {
      id_offsets_.push_back(at + 2 + 6);
      at += 2 + U16(thumbnail_, at);
    }
  }

  bool Listen() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (epoll_ < 0 || listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_, 4096) != 0) {
      return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &event) == 0;
  }

  void Run() {
    std::vector<epoll_event> events(256);
    Clock::time_point report = Clock::now() + std::chrono::seconds(10);
    while (!g_stop) {
      const int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 5);
      for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == listen_) {
          AcceptAll();
          continue;
        }
        auto it = students_.find(events[i].data.fd);
        if (it == students_.end()) continue;
        Student& s = *it->second;
        if (s.stopped) {
          // A hung machine notices nothing, but its end of a dead connection goes.
          if (events[i].events & (EPOLLHUP | EPOLLERR)) Close(s);
          continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(s);
        if (students_.count(events[i].data.fd) && (events[i].events & EPOLLOUT)) Flush(s);
      }
      SendDueThumbnails();
      SendDueHelpRequests();
      if (Clock::now() >= report) {
        std::fprintf(stderr, "fake_students: %zu connected, %llu thumbnails sent, %llu skipped, %llu help requests\n",
                     students_.size(), static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(skipped_),
                     static_cast<unsigned long long>(help_requests_));
        report += std::chrono::seconds(10);
      }
    }
  }

 private:
  void AcceptAll() {
    for (;;) {
      sockaddr_in local{};
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      socklen_t size = sizeof(local);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      std::unique_ptr<Student> s(new Student);
      s->fd = fd;
      s->address = ntohl(local.sin_addr.s_addr);
      s->frozen = frozen_.count(s->address) != 0;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
      students_[fd] = std::move(s);
    }
  }

  void Close(Student& s) {
    close(s.fd);
    students_.erase(s.fd);
  }

  void Read(Student& s) {
    char chunk[65536];
    for (;;) {
      const ssize_t got = recv(s.fd, chunk, sizeof(chunk), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Close(s);
      if (got < 0) break;
      s.in.append(chunk, static_cast<size_t>(got));
    }
    size_t at = 0;
    if (!s.announced) {
      if (s.in.size() < 22) return;
      s.announced = true;
      at = 22;
      Queue(s, Frame(AcceptPacket()));
    }
    while (s.in.size() - at >= 2) {
      const size_t length = U16(s.in, at);
      if (s.in.size() - at - 2 < length) break;
      const Bytes packet = s.in.substr(at + 2, length);
      at += 2 + length;
      if (packet.size() < 2) continue;
      const unsigned command = U16(packet, 0);
      if (command == 0x0051) {  // the login
        char name[16];
        std::snprintf(name, sizeof(name), "pc-%u", s.address & 0xFFFF);
        Queue(s, Frame(NameResponsePacket(name)) + Frame(AcceptPacket()));
        if (s.frozen) {
          // Hangs from here on: reads nothing more, sends nothing more.
          s.stopped = true;
          epoll_event event{};
          event.data.fd = s.fd;
          epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &event);
          return;
        }
        if (help_every_.count() > 0 && !s.helping) {
          s.helping = true;
          const auto phase = std::chrono::duration_cast<std::chrono::milliseconds>(help_every_).count();
          s.help_due = Clock::now() + std::chrono::milliseconds(random_() % static_cast<unsigned>(phase + 1));
        }
      } else if (command == 0x009B && !s.streaming) {  // thumbnails asked for
        s.streaming = true;
        s.due = Clock::now() + std::chrono::milliseconds(random_() % static_cast<unsigned>(interval_.count() + 1));
      }
    }
    s.in.erase(0, at);
  }

  void Queue(Student& s, const Bytes& bytes) {
    s.out.append(bytes);
    Flush(s);
  }

  void Flush(Student& s) {
    while (s.out_at < s.out.size()) {
      const ssize_t put = send(s.fd, s.out.data() + s.out_at, s.out.size() - s.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (put <= 0) return Close(s);
      s.out_at += static_cast<size_t>(put);
    }
    if (s.out_at == s.out.size()) {
      s.out.clear();
      s.out_at = 0;
    }
    const bool want = !s.out.empty();
    if (want != s.want_out && !s.stopped) {
      s.want_out = want;
      epoll_event event{};
      event.events = want ? (EPOLLIN | EPOLLOUT) : static_cast<uint32_t>(EPOLLIN);
      event.data.fd = s.fd;
      epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &event);
    }
  }

  void SendDueThumbnails() {
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const auto& entry : students_) {
      const Student& s = *entry.second;
      if (s.streaming && !s.stopped && s.due <= now) due.push_back(entry.first);
    }
    for (int fd : due) {
      auto it = students_.find(fd);
      if (it == students_.end()) continue;
      Student& s = *it->second;
      s.due += interval_;
      if (s.due < now) s.due = now + interval_;  // far behind: no burst to catch up
      if (s.out.size() - s.out_at > (1u << 20)) {
        ++skipped_;  // the console is not taking them: a real agent would not queue more
        continue;
      }
      Bytes frames = thumbnail_;
      const uint32_t id = s.next_id++;
      for (size_t offset : id_offsets_) {
        for (int b = 0; b < 4; ++b) frames[offset + b] = static_cast<char>((id >> (8 * b)) & 0xFF);
      }
      if (stamp_) Stamp(frames);
      ++sent_;
      Queue(s, frames);
    }
  }

  // The help request (0x4A): the user's name in a 32-byte field, then the message
  // and two NULs.
  static Bytes HelpRequestPacket(const std::string& name, const std::string& message) {
    Bytes p(34, '\0');
    PutU16(p, 0, 0x004A);
    std::memcpy(&p[2], name.data(), std::min<size_t>(name.size(), 31));
    p += message;
    p.append(2, '\0');
    return p;
  }

  void SendDueHelpRequests() {
    if (help_every_.count() <= 0) return;
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const auto& entry : students_) {
      const Student& s = *entry.second;
      if (s.helping && !s.stopped && s.help_due <= now) due.push_back(entry.first);
    }
    for (int fd : due) {
      auto it = students_.find(fd);
      if (it == students_.end()) continue;
      Student& s = *it->second;
      s.help_due += help_every_;
      if (s.help_due < now) s.help_due = now + help_every_;
      char name[16];
      std::snprintf(name, sizeof(name), "pc-%u", s.address & 0xFFFF);
      ++s.helps;
      ++help_requests_;
      Queue(s, Frame(HelpRequestPacket(name, "help " + std::to_string(s.helps))));
    }
  }

  // The first literal pixels of the first row: the frame's length (2), the fragment
  // header (11), the thumbnail header (14), the unit (2) and the literal's count (1).
  static constexpr size_t kStampAt = 2 + 11 + 14 + 2 + 1;

  static void Stamp(Bytes& frames) {
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    std::memcpy(&frames[kStampAt], "STMP", 4);
    for (int b = 0; b < 8; ++b) frames[kStampAt + 4 + b] = static_cast<char>((now >> (8 * b)) & 0xFF);
  }

  const int port_;
  const std::chrono::milliseconds interval_;
  const std::set<uint32_t> frozen_;
  const bool stamp_;
  const std::chrono::seconds help_every_;
  const Bytes thumbnail_;
  std::vector<size_t> id_offsets_;
  std::mt19937 random_;
  int epoll_ = -1;
  int listen_ = -1;
  std::map<int, std::unique_ptr<Student>> students_;
  uint64_t sent_ = 0;
  uint64_t skipped_ = 0;
  uint64_t help_requests_ = 0;
};

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 5405;
  int interval_ms = 1000;
  std::set<uint32_t> frozen;
  bool stamp = false;
  int help_every_s = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--interval-ms") {
      interval_ms = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--stamp") {
      stamp = std::atoi(argv[i + 1]) != 0;
    } else if (flag == "--help-every-s") {
      help_every_s = std::max(0, std::atoi(argv[i + 1]));
    } else if (flag == "--frozen") {
      in_addr address{};
      if (inet_pton(AF_INET, argv[i + 1], &address) == 1) frozen.insert(ntohl(address.s_addr));
    } else {
      std::fprintf(stderr, "fake_students: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  Agent agent(port, interval_ms, frozen, stamp, help_every_s);
  if (!agent.Listen()) {
    std::fprintf(stderr, "fake_students: cannot listen on port %d: %s\n", port, std::strerror(errno));
    return 1;
  }
  std::printf("ready %d\n", port);
  std::fflush(stdout);
  agent.Run();
  return 0;
}
