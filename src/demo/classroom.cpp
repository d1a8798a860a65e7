/*
 * Runs the simulated students on one thread around an epoll loop. Open makes the listeners and
 * students, then starts that thread; Run accepts connections, hands their bytes to the student
 * they belong to, and fires timers. Students answer through StudentHost calls that queue the work:
 * Send appends to a connection's buffer, Drop marks a link, Schedule arms a timer, and each round
 * of the loop then flushes and closes. Connections, timers and queues have no lock, so those calls
 * belong on that thread once it runs; other threads reach it through Stop's wake descriptor and
 * the observer's mutex.
 */
#include "demo/classroom.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "demo/student.h"

namespace demo {
namespace {

// Epoll tags: 0 is the stop signal, listeners carry this bit and the student's index,
// connections their link id (from kFirstLink on, so that they never meet a student's).
constexpr uint64_t kListenerTag = uint64_t{1} << 63;
constexpr uint64_t kFirstLink = uint64_t{1} << 32;
constexpr size_t kReadChunk = 64 * 1024;
// Keeps the wait within an int for epoll_wait, however far off the next timer is; waking early is
// harmless, as FireDueTimers checks the clock itself.
constexpr int kLongestWaitMs = 60000;
// A timer of the classroom's own, under the student's owner id: watch its port again.
constexpr int kTimerListenAgain = 1000;
constexpr int kListenAgainMs = 1000;

std::string Explain(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

class Classroom::Impl : public StudentHost {
 public:
  explicit Impl(const Options& options) : options_(options) {}

  ~Impl() override {
    // The thread has to be gone before the descriptors it uses are closed. Listeners that Run
    // closed stand at -1 and are skipped.
    Stop();
    for (int fd : listeners_) {
      if (fd >= 0) close(fd);
    }
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
  }

  bool Open(int count, std::string* error) {
    if (count < 1 || count > kMostStudents) {
      *error = "the number of students must be 1 to " + std::to_string(kMostStudents) + ", not " + std::to_string(count);
      return false;
    }
    RaiseDescriptorLimit(count);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) {
      *error = Explain("cannot set up the students' event loop", errno);
      return false;
    }
    if (!Watch(wake_, 0, EPOLLIN)) {
      *error = Explain("cannot watch the stop signal", errno);
      return false;
    }
    for (int i = 0; i < count; ++i) {
      uint16_t port = 0;
      const int fd = ListenOnLoopback(&port, error);
      if (fd < 0) {
        *error = "student " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " + *error;
        return false;
      }
      listeners_.push_back(fd);
      ports_.push_back(port);
      // The high bit keeps student 0's tag apart from the stop signal's 0; student 3, say, gets
      // bit 63 plus 3.
      if (!Watch(fd, kListenerTag | static_cast<uint64_t>(i), EPOLLIN)) {
        *error = Explain("cannot watch a student's port", errno);
        return false;
      }
    }
    uint32_t seed = options_.seed;
    if (seed == 0) {
      seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()) | 1u;
    }
    random_.seed(seed);
    for (int i = 0; i < count; ++i) {
      // The owner id is the index plus one, so students own timers under 1 to count, well below
      // kFirstLink; FireDueTimers takes the one off again.
      students_.emplace_back(new Student(i, static_cast<uint64_t>(i) + 1, options_, *this));
      connectionsOf_.push_back(0);
    }
    // Begin runs before the thread starts, so what students schedule here needs no lock, and the
    // first round of Run already sees it.
    for (auto& student : students_) student->Begin();
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
      *error = std::string("cannot start the students' thread: ") + failure.what();
      return false;
    }
    return true;
  }

  // Wakes the loop through the eventfd and waits for it to end. The mutex makes a second caller
  // wait for the join, after which the thread is no longer joinable and the call returns at once.
  void Stop() {
    std::lock_guard<std::mutex> guard(stopMutex_);
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    if (thread_.get_id() == std::this_thread::get_id()) return;  // the loop ends after this call
    thread_.join();
  }

  void SetObserver(std::function<void(const Received&)> observer) {
    std::lock_guard<std::mutex> guard(observerMutex_);
    // Held by shared_ptr so that Report can call its own copy outside the lock. A call already
    // under way thus finishes with the old observer, possibly after SetObserver has returned.
    observer_ = observer ? std::make_shared<std::function<void(const Received&)>>(std::move(observer)) : nullptr;
  }

  const std::vector<uint16_t>& ports() const { return ports_; }
  const Student* student(int i) const {
    return i >= 0 && i < static_cast<int>(students_.size()) ? students_[static_cast<size_t>(i)].get() : nullptr;
  }

  // ---- StudentHost, on the classroom's thread.

  void Send(uint64_t link, const Bytes& frames) override {
    auto it = connections_.find(link);
    if (it == connections_.end() || it->second.dropping) return;
    Connection& connection = it->second;
    connection.out.append(frames);
    // Only the bytes not yet sent count: 5 MiB in the buffer with 2 MiB of them sent is 3 MiB,
    // within the default limit of 4 MiB.
    if (connection.out.size() - connection.outAt > options_.outputLimit) {
      Drop(link);  // the console has stopped reading
      return;
    }
    // Written once the current event is handled: one system call for all its answers.
    if (!connection.flushQueued) {
      connection.flushQueued = true;
      flushes_.push_back(link);
    }
  }

  size_t Waiting(uint64_t link) override {
    auto it = connections_.find(link);
    return it == connections_.end() ? 0 : it->second.out.size() - it->second.outAt;
  }

  // Only marks and queues the link; CloseDropped does the closing later in the round. Callers such
  // as Flush still hold a reference to the connection, which erasing here would leave dangling.
  // The flag keeps a link from being queued twice.
  void Drop(uint64_t link) override {
    auto it = connections_.find(link);
    if (it == connections_.end() || it->second.dropping) return;
    it->second.dropping = true;
    dropped_.push_back(link);
  }

  void Schedule(uint64_t owner, int kind, int64_t delayMs) override {
    // One timer at most for each owner and kind: arming again replaces the earlier one. timers_
    // orders by due time and armed_ finds that time from owner and kind, so both must change
    // together.
    Cancel(owner, kind);
    const int64_t when = SteadyMillis() + std::max<int64_t>(0, delayMs);
    timers_.insert(std::make_tuple(when, owner, kind));
    armed_[std::make_pair(owner, kind)] = when;
  }

  void Cancel(uint64_t owner, int kind) override {
    auto it = armed_.find(std::make_pair(owner, kind));
    if (it == armed_.end()) return;
    timers_.erase(std::make_tuple(it->second, owner, kind));
    armed_.erase(it);
  }

  void Report(const Received& received) override {
    std::shared_ptr<std::function<void(const Received&)>> observer;
    {
      std::lock_guard<std::mutex> guard(observerMutex_);
      observer = observer_;
    }
    if (observer) (*observer)(received);
  }

  uint32_t Random(uint32_t below) override {
    if (below == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, below - 1)(random_);
  }

  int64_t SteadyMillis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  int64_t WallMillis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  struct Connection {
    int fd = -1;
    int student = 0;
    Bytes out;
    size_t outAt = 0;
    // Whether epoll is watching for EPOLLOUT, so that Flush changes the registration only when the
    // answer changes.
    bool wantOut = false;
    bool dropping = false;
    bool flushQueued = false;
  };

  // More descriptors than the default allows may be needed: one per student and per console.
  static void RaiseDescriptorLimit(int count) {
    rlimit limit{};
    const rlim_t wanted = static_cast<rlim_t>(count) * 2 + 256;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  static int ListenOnLoopback(uint16_t* port, std::string* error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = Explain(errno == EMFILE ? "cannot open a socket (raise the open-file limit, ulimit -n)"
                                       : "cannot open a socket",
                       errno);
      return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      *error = Explain("cannot listen on 127.0.0.1", errno);
      close(fd);
      return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
  }

  // Registrations are level-triggered: epoll reports a descriptor again for as long as it is
  // ready. Serve relies on this to read a single chunk per event.
  bool Watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  void Run() {
    std::vector<epoll_event> events(256);
    bool stopping = false;
    while (!stopping) {
      int waitMs = -1;
      if (!timers_.empty()) {
        const int64_t due = std::get<0>(*timers_.begin()) - SteadyMillis();
        waitMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(due, kLongestWaitMs)));
      }
      const int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs);
      for (int i = 0; i < count; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == 0) {
          stopping = true;
        } else if (tag & kListenerTag) {
          AcceptAll(static_cast<int>(tag & ~kListenerTag));
        } else {
          Serve(tag, events[i].events);
        }
      }
      // Timers may queue output and flushing may drop links, so closing comes last. Closing after
      // the whole batch also means that no link's descriptor goes away while events are still
      // being handled.
      FireDueTimers();
      FlushQueued();
      CloseDropped(false);
    }
    // Marking every link first turns a Send or Drop from an OnClosed callback into a no-op while
    // the others are being closed.
    for (auto& entry : connections_) {
      if (!entry.second.dropping) dropped_.push_back(entry.first);
      entry.second.dropping = true;
    }
    CloseDropped(true);
    // Consoles that try again now are refused rather than left waiting.
    for (int& fd : listeners_) {
      close(fd);
      fd = -1;
    }
  }

  void AcceptAll(int student) {
    for (;;) {
      const int fd = accept4(listeners_[static_cast<size_t>(student)], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
        // Out of descriptors: the console waits in the backlog; the port is left alone for a
        // while rather than asked again and again.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, listeners_[static_cast<size_t>(student)], nullptr);
        Schedule(static_cast<uint64_t>(student) + 1, kTimerListenAgain, kListenAgainMs);
        return;
      }
      if (fd < 0) return;  // none left
      // By default a fifth connection at once is accepted and closed straight away, which takes it
      // out of the backlog; a setting below 1 still allows one.
      if (connectionsOf_[static_cast<size_t>(student)] >= std::max(1, options_.consolesPerStudent)) {
        close(fd);  // this student is busy enough
        continue;
      }
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      // Ids are never reused, so a late event, queued flush or timer for a closed link finds
      // nothing in connections_ rather than a newer connection.
      const uint64_t link = nextLink_++;
      if (!Watch(fd, link, EPOLLIN)) {
        close(fd);
        continue;
      }
      Connection& connection = connections_[link];
      connection.fd = fd;
      connection.student = student;
      ++connectionsOf_[static_cast<size_t>(student)];
      students_[static_cast<size_t>(student)]->OnConnected(link);
    }
  }

  void Serve(uint64_t link, uint32_t events) {
    auto it = connections_.find(link);
    if (it == connections_.end() || it->second.dropping) return;
    // epoll reports EPOLLHUP and EPOLLERR unasked; once any remaining data is read, recv gives the
    // end of stream or the error that leads to Drop.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      char chunk[kReadChunk];
      const ssize_t got = recv(it->second.fd, chunk, sizeof(chunk), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(link);
        return;
      }
      if (got > 0) students_[static_cast<size_t>(it->second.student)]->OnBytes(link, chunk, static_cast<size_t>(got));
      FlushQueued();
    }
    it = connections_.find(link);
    if (it != connections_.end() && !it->second.dropping && (events & EPOLLOUT)) Flush(link, it->second);
  }

  void Flush(uint64_t link, Connection& connection) {
    while (connection.outAt < connection.out.size()) {
      const ssize_t put = send(connection.fd, connection.out.data() + connection.outAt,
                               connection.out.size() - connection.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The socket is full or the call was interrupted; what is left makes want true below, and
      // EPOLLOUT brings Serve back here.
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (put <= 0) {
        Drop(link);
        return;
      }
      connection.outAt += static_cast<size_t>(put);
    }
    if (connection.outAt == connection.out.size()) {
      connection.out.clear();
      connection.outAt = 0;
    } else if (connection.outAt > connection.out.size() / 2) {
      connection.out.erase(0, connection.outAt);
      connection.outAt = 0;
    }
    const bool want = !connection.out.empty();
    // EPOLLOUT has to go once the buffer is empty; a writable socket would otherwise wake the loop
    // without pause.
    if (want != connection.wantOut) {
      connection.wantOut = want;
      epoll_event event{};
      event.events = want ? (EPOLLIN | EPOLLOUT) : static_cast<uint32_t>(EPOLLIN);
      event.data.u64 = link;
      epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
    }
  }

  void FlushQueued() {
    std::vector<uint64_t> queued;
    queued.swap(flushes_);
    for (uint64_t link : queued) {
      auto it = connections_.find(link);
      if (it == connections_.end()) continue;
      it->second.flushQueued = false;
      if (!it->second.dropping) Flush(link, it->second);
    }
  }

  void FireDueTimers() {
    // Read once: a timer re-armed with no delay may run again in this pass while the millisecond
    // lasts, then waits for the next round, so the loop ends.
    const int64_t now = SteadyMillis();
    while (!timers_.empty() && std::get<0>(*timers_.begin()) <= now) {
      const uint64_t owner = std::get<1>(*timers_.begin());
      const int kind = std::get<2>(*timers_.begin());
      // Removed from both before the callback, which may therefore arm the same kind again.
      timers_.erase(timers_.begin());
      armed_.erase(std::make_pair(owner, kind));
      // This timer shares the student's owner id, so kTimerListenAgain must differ from the kinds
      // a student schedules for itself.
      if (owner < kFirstLink && kind == kTimerListenAgain) {
        Watch(listeners_[static_cast<size_t>(owner - 1)], kListenerTag | (owner - 1), EPOLLIN);
        continue;
      }
      if (owner < kFirstLink) {
        students_[static_cast<size_t>(owner - 1)]->OnStudentTimer(kind);
        continue;
      }
      auto it = connections_.find(owner);
      if (it != connections_.end() && !it->second.dropping) {
        students_[static_cast<size_t>(it->second.student)]->OnLinkTimer(owner, kind);
      }
    }
  }

  void CloseDropped(bool quietly) {
    // A student told of a closed link may drop another one meanwhile: take them in turn.
    while (!dropped_.empty()) {
      const uint64_t link = dropped_.back();
      dropped_.pop_back();
      auto it = connections_.find(link);
      if (it == connections_.end()) continue;
      const int student = it->second.student;
      close(it->second.fd);
      // The student's index is copied out above because erasing ends the entry. By the time of
      // OnClosed the link is unknown, and a Send to it does nothing.
      connections_.erase(it);
      --connectionsOf_[static_cast<size_t>(student)];
      students_[static_cast<size_t>(student)]->OnClosed(link, quietly);
    }
  }

  const Options options_;
  int epoll_ = -1;
  int wake_ = -1;
  std::vector<int> listeners_;
  std::vector<uint16_t> ports_;
  std::vector<std::unique_ptr<Student>> students_;
  std::vector<int> connectionsOf_;
  std::map<uint64_t, Connection> connections_;
  std::vector<uint64_t> dropped_;
  std::vector<uint64_t> flushes_;
  uint64_t nextLink_ = kFirstLink;
  // Due time, owner, kind: the first entry is the next to fire.
  std::set<std::tuple<int64_t, uint64_t, int>> timers_;
  std::map<std::pair<uint64_t, int>, int64_t> armed_;
  std::mt19937 random_;
  std::thread thread_;
  std::mutex stopMutex_;
  std::mutex observerMutex_;
  std::shared_ptr<std::function<void(const Received&)>> observer_;
};

std::unique_ptr<Classroom> Classroom::Start(int count, std::string* error, uint32_t seed) {
  Options options;
  options.seed = seed;
  return Start(count, options, error);
}

std::unique_ptr<Classroom> Classroom::Start(int count, const Options& options, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  std::unique_ptr<Impl> impl(new Impl(options));
  // On failure impl goes out of scope, and its destructor closes whatever Open had opened.
  if (!impl->Open(count, &why)) return nullptr;
  return std::unique_ptr<Classroom>(new Classroom(std::move(impl)));
}

Classroom::Classroom(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Classroom::~Classroom() { Stop(); }

const std::vector<uint16_t>& Classroom::Ports() const { return impl_->ports(); }

std::string Classroom::MachineName(int student) const {
  const Student* s = impl_->student(student);
  return s != nullptr ? s->pupil().machine : std::string();
}

std::string Classroom::UserName(int student) const {
  const Student* s = impl_->student(student);
  return s != nullptr ? s->pupil().user : std::string();
}

void Classroom::SetObserver(std::function<void(const Received&)> observer) { impl_->SetObserver(std::move(observer)); }

void Classroom::Stop() { impl_->Stop(); }

}  // namespace demo
