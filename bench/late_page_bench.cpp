// A class that sends megabytes, and a page that opens late: the host program in its web
// mode, with students of our own on loopback (written from the protocol). One student
// writes chat lines of a megabyte each, every other one sends a help request and a browser
// report of a megabyte, all made of control characters (the longest a text gets as JSON).
// Then pages open late, one after the other. It reports the host's largest RSS, whether a
// page was closed, and how long each late page took from its connect to the snapshot's
// ready, with the snapshot's size.
//
//   late_page_bench [--students N] [--lines L] [--bytes B] [--late K] [--host PROGRAM]
//
// Defaults: 30 students, 30 lines, 1000000 bytes, 5 late pages, the host program of this
// build. Runs itself again in a network namespace with only the loopback up.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_process.h"
#include "bench/web_host_process.h"
#include "bench/web_page_client.h"

namespace {

using bench::Clock;
typedef std::string Bytes;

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
Bytes Le16(unsigned v) {
  Bytes b;
  PutU16(b, 0, v);
  return b;
}

// ---- the agent's packets ----

Bytes Accept() {
  Bytes p(28, '\0');
  PutU16(p, 0, 0x0004);
  PutU16(p, 2, 201);
  std::memcpy(&p[4], "SN-BENCH", 8);
  PutU16(p, 14, 3);
  PutU16(p, 26, 0x1234);
  return p;
}
Bytes NameResponse(const std::string& name) {
  Bytes p(26, '\0');
  PutU16(p, 0, 0x0002);
  p.replace(2, name.size(), name);
  return p;
}
Bytes Config(const std::string& user) {
  return Le16(0x0052) + Le16(0) + "Client" + '\0' + "CurrentUserName=" + user + '\0' + '\0';
}
// A chat line (0x82, subtype 4) in the chat every console's chat travels as (id 1).
Bytes ChatLine(const Bytes& text) {
  Bytes p(26, '\0');
  PutU16(p, 0, 0x0082);
  PutU32(p, 2, 1);
  PutU32(p, 6, 4);
  p.replace(10, 5, "Chris");
  return p + text + '\0';
}
Bytes HelpRequest(const Bytes& message) {
  Bytes p = Le16(0x004A) + Bytes(32, '\0');
  p.replace(2, 4, "Dana");
  return p + message + Bytes(2, '\0');
}
// The web plug-in's report (0x96): a "dssd" block of the command id, the window, the
// address and the title.
Bytes BrowserReport(const Bytes& url, const Bytes& title) {
  Bytes block("dssd", 5);
  for (uint32_t v : {0u, 4u, 7u}) PutU32(block, block.size(), v);
  PutU32(block, block.size(), static_cast<uint32_t>(url.size() + 1));
  block += url + '\0';
  PutU32(block, block.size(), static_cast<uint32_t>(title.size() + 1));
  block += title + '\0';
  for (uint32_t v : {4u, 0u, 0u}) PutU32(block, block.size(), v);
  Bytes p(28, '\0');
  PutU16(p, 0, 0x0096);
  PutU32(p, 2, 2);
  PutU32(p, 6, 3);
  PutU32(p, 10, 1);
  PutU32(p, 18, static_cast<uint32_t>(block.size()));
  PutU16(p, 26, static_cast<unsigned>(block.size() & 0xFFFF));
  return p + block + '\0';
}
// One packet as frames: whole when it fits, else in pieces (0x9A) of 2000 bytes.
Bytes Frames(const Bytes& packet, uint32_t id) {
  Bytes out;
  auto frame = [&out](const Bytes& p) {
    out += Le16(static_cast<unsigned>(p.size()));
    out += p;
  };
  if (packet.size() <= 2000) {
    frame(packet);
    return out;
  }
  for (size_t at = 0; at < packet.size(); at += 2000) {
    const Bytes piece = packet.substr(at, 2000);
    Bytes head(11, '\0');
    PutU16(head, 0, 0x009A);
    PutU32(head, 2, static_cast<uint32_t>(packet.size()));
    PutU32(head, 6, id);
    head[10] = at + piece.size() < packet.size() ? 1 : 0;
    frame(head + piece);
  }
  return out;
}

// ---- the students: one thread, each on a port of its own on 127.0.0.1 ----

struct Student {
  int listen = -1;
  uint16_t port = 0;
  int fd = -1;
  Bytes in, out;
  size_t sent = 0;
  bool announced = false, connected = false, invited = false, loaded = false;
};

class Class {
 public:
  Class(int count, int lines, size_t bytes) : lines_(lines), bytes_(bytes), students_(count) {
    for (Student& s : students_) {
      s.listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof(address);
      if (s.listen < 0 || bind(s.listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          listen(s.listen, 4) != 0 || getsockname(s.listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
      }
      s.port = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~Class() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Student& s : students_) {
      if (s.listen >= 0) close(s.listen);
      if (s.fd >= 0) close(s.fd);
    }
  }
  bool ok() const { return thread_.joinable(); }
  uint16_t Port(int i) const { return students_[i].port; }
  // From now on the students send what they have to say.
  void Go() { go_ = true; }
  // Bytes all students still have to send.
  size_t Unsent() const { return unsent_.load(); }

 private:
  void Serve() {
    std::vector<pollfd> entries(students_.size());
    while (!stop_) {
      size_t unsent = 0;
      for (size_t i = 0; i < students_.size(); ++i) {
        Student& s = students_[i];
        Load(static_cast<int>(i), s);
        unsent += s.out.size() - s.sent;
        entries[i] = {s.fd >= 0 ? s.fd : s.listen, static_cast<short>(POLLIN | (s.sent < s.out.size() ? POLLOUT : 0)), 0};
      }
      unsent_ = unsent;
      if (poll(entries.data(), entries.size(), 20) <= 0) continue;
      for (size_t i = 0; i < students_.size(); ++i) {
        Student& s = students_[i];
        if (entries[i].revents == 0) continue;
        if (s.fd < 0) {
          s.fd = accept4(s.listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          continue;
        }
        if (entries[i].revents & POLLOUT) Write(s);
        if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(static_cast<int>(i), s);
      }
    }
  }

  // What a student has to say, once it may: the first one writes its lines once invited
  // into a chat, every other one a help request and a browser report.
  void Load(int i, Student& s) {
    if (!go_ || !s.connected || s.loaded || (i == 0 && !s.invited)) return;
    s.loaded = true;
    const Bytes text(bytes_, '\x01');
    if (i == 0) {
      for (int line = 0; line < lines_; ++line) s.out += Frames(ChatLine(text), static_cast<uint32_t>(line + 1));
    } else {
      s.out += Frames(HelpRequest(text), 1);
      s.out += Frames(BrowserReport(text, Bytes(std::min<size_t>(bytes_, 40000), '\x01')), 2);
    }
  }

  void Write(Student& s) {
    while (s.sent < s.out.size()) {
      const ssize_t put = send(s.fd, s.out.data() + s.sent, s.out.size() - s.sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      s.sent += static_cast<size_t>(put);
    }
    s.out.clear();
    s.sent = 0;
  }

  void Read(int i, Student& s) {
    char chunk[65536];
    for (;;) {
      const ssize_t got = recv(s.fd, chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      s.in.append(chunk, static_cast<size_t>(got));
    }
    if (!s.announced) {
      if (s.in.size() < 22) return;
      s.in.erase(0, 22);  // the console's announcement
      s.announced = true;
      s.out += Frames(Accept(), 0);
    }
    size_t at = 0;
    while (s.in.size() >= at + 2 && s.in.size() >= at + 2 + U16(s.in, at)) {
      const Bytes packet = s.in.substr(at + 2, U16(s.in, at));
      at += 2 + packet.size();
      if (packet.size() < 2) continue;
      const unsigned code = U16(packet, 0);
      if (code == 0x0051 && !s.connected) {  // the login
        const std::string name = "PC-" + std::to_string(i + 1);
        s.out += Frames(NameResponse(name), 0) + Frames(Config("pupil" + std::to_string(i + 1)), 0) +
                 Frames(Accept(), 0);
        s.connected = true;
      } else if (code == 0x0082 && packet.size() >= 10 && (static_cast<unsigned char>(packet[6]) == 1)) {
        s.invited = true;
      }
    }
    s.in.erase(0, at);
  }

  const int lines_;
  const size_t bytes_;
  std::vector<Student> students_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, go_{false};
  std::atomic<size_t> unsent_{0};
};

// ---- the host's memory ----

// A line of /proc/PID/status, in kB ("VmRSS", "VmHWM"); -1 when not there.
long StatusKb(pid_t pid, const char* field) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atol(line + length + 1);
  }
  std::fclose(file);
  return kb;
}

std::string DefaultHost() {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return "tutor_host";
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  return dir + "/../src/host/tutor_host";
}

struct Options {
  int students = 30, lines = 30, late = 5;
  size_t bytes = 1000000;
  std::string host = DefaultHost();
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (flag == "--host") {
      o->host = argv[i + 1];
    } else if (flag == "--students" && value >= 2 && value <= 1000) {
      o->students = static_cast<int>(value);
    } else if (flag == "--lines" && value >= 0 && value <= 1000) {
      o->lines = static_cast<int>(value);
    } else if (flag == "--bytes" && value > 0 && value <= 1000000) {
      o->bytes = static_cast<size_t>(value);
    } else if (flag == "--late" && value > 0 && value <= 100) {
      o->late = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: late_page_bench [--students N] [--lines L] [--bytes B] [--late K] [--host PROGRAM]\n");
    return 2;
  }
  if (!bench::InLoopbackNamespace()) return bench::RunInLoopbackNamespace(argc, argv, "late_page_bench");
  signal(SIGPIPE, SIG_IGN);
  Class students(o.students, o.lines, o.bytes);
  bench::WebHost host;
  if (!students.ok() || !host.Start(o.host.c_str())) {
    std::fprintf(stderr, "late_page_bench: the students or the host (%s) did not start\n", o.host.c_str());
    return 1;
  }
  const pid_t pid = host.pid();
  std::atomic<long> largest{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      largest = std::max(largest.load(), StatusKb(pid, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "late_page_bench: %s\n", what);
    sampling = false;
    sampler.join();
    return 1;
  };

  bench::WebPage first;
  if (!first.Open(host.port(), host.token()) || !first.WaitFor([&] { return first.Ready(); }, std::chrono::seconds(30))) {
    return fail("the first page did not open");
  }
  for (int i = 0; i < o.students; ++i) first.Send("connectClient:127.0.0.1:" + std::to_string(students.Port(i)));
  if (!first.WaitFor([&] { return first.Count(4) >= o.students; }, std::chrono::seconds(120))) {
    return fail("the students did not all connect");
  }
  const std::vector<int> ids = first.Created();
  std::atomic<int> chat{0};
  first.on_message = [&chat](int nc, int id, std::string_view, Clock::time_point) {
    if (nc == 20) chat = id;
  };
  first.Send("createChat:0:lesson");
  if (!first.WaitFor([&] { return chat.load() != 0; }, std::chrono::seconds(30))) return fail("no chat");
  first.Send("inviteToChat:" + std::to_string(chat.load()) + ":" + std::to_string(ids[0]));
  const long before = StatusKb(pid, "VmRSS");

  const Clock::time_point start = Clock::now();
  students.Go();
  const int others = o.students - 1;
  if (!first.WaitFor([&] { return first.Count(23) >= o.lines && first.Count(80) >= others && first.Count(71) >= others; },
                     std::chrono::seconds(600))) {
    return fail("what the students sent did not all reach the page");
  }
  const double sent_in = bench::Seconds(Clock::now() - start);

  std::vector<double> times;
  long long snapshot_bytes = 0;
  for (int i = 0; i < o.late; ++i) {
    bench::WebPage late;
    const Clock::time_point opened = Clock::now();
    if (!late.Open(host.port(), host.token()) || !late.WaitFor([&] { return late.Ready() || late.Ended(); }, std::chrono::seconds(120)) ||
        !late.Ready()) {
      return fail("a late page did not get its snapshot");
    }
    times.push_back(bench::Seconds(Clock::now() - opened) * 1000);
    snapshot_bytes = late.BytesRead();
    if (late.Count(23) < o.lines || late.Count(80) < others || late.Count(71) < others || late.Count(4) < o.students) {
      return fail("a late page's snapshot lacked part of the class");
    }
  }
  sampling = false;
  sampler.join();
  const long peak = StatusKb(pid, "VmHWM");
  std::sort(times.begin(), times.end());
  std::printf("students %d: one wrote %d chat lines of %zu bytes, %d sent a help request and a browser report of %zu\n",
              o.students, o.lines, o.bytes, others, o.bytes);
  std::printf("everything reached the open page in %.1f s; that page was %s\n", sent_in,
              first.CloseCode() == 0 && !first.Ended() ? "never closed" : "closed");
  std::printf("host RSS: %.1f MB before, at most %.1f MB sampled, peak (VmHWM) %.1f MB\n", before / 1024.0,
              largest.load() / 1024.0, peak / 1024.0);
  std::printf("%d late pages: snapshot %.2f MB, from connect to ready: min %.0f ms, median %.0f ms, max %.0f ms\n", o.late,
              snapshot_bytes / 1e6, times.front(), times[times.size() / 2], times.back());
  return first.CloseCode() == 0 && !first.Ended() ? 0 : 1;
}
