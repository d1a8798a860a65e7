#include "pp/tcp_socket.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pp/errors.h"
#include "pp/loopback_peer.h"
#include "pp/simple_thread.h"
#include "pp/test_signal.h"
#include "support/loopback_listener.h"

namespace {

using testing_peer::Listener;
using testing_wait::Signal;

const pp::InstanceHandle kInstance(1);

// Adapts a callable without arguments to a completion callback; the result it is given is dropped.
template <typename F>
pp::CompletionCallback Task(F function) {
  return pp::CompletionCallback([function](int32_t) mutable { function(); });
}

// Runs `function` on the thread's loop and waits until it has run.
void OnLoop(pp::SimpleThread& thread, const std::function<void()>& function) {
  // Must not be called from the loop's own thread: the posted work could not start until this wait
  // gave up.
  Signal ran;
  thread.message_loop().PostWork(Task([&] {
    function();
    ran.Raise();
  }));
  // ASSERT_TRUE leaves only this function, so after a timeout the caller goes on with the failure
  // recorded.
  ASSERT_TRUE(ran.WaitFor());
}

// Asks the loop itself, since the id is known only to work running there; tests compare it with
// the thread a completion came on.
std::thread::id ThreadOf(pp::SimpleThread& thread) {
  std::thread::id id;
  OnLoop(thread, [&] { id = std::this_thread::get_id(); });
  return id;
}

// What a completion callback saw: its result and the thread it ran on.
class Completion {
 public:
  // The callback keeps a pointer to this object, which therefore has to outlive the call it was
  // passed to. The fields are set before the signal is raised, so after Wait() they hold the
  // outcome, and a second run shows up in runs().
  pp::CompletionCallback Callback(int32_t flags = PP_COMPLETIONCALLBACK_FLAG_NONE) {
    return pp::CompletionCallback(
        [this](int32_t result) {
          {
            std::lock_guard<std::mutex> guard(mutex_);
            result_ = result;
            thread_ = std::this_thread::get_id();
            ++runs_;
          }
          done_.Raise();
        },
        flags);
  }
  bool Wait() { return done_.WaitFor(); }
  int32_t result() {
    std::lock_guard<std::mutex> guard(mutex_);
    return result_;
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> guard(mutex_);
    return thread_;
  }
  int runs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  // Neither PP_OK nor an error code, so a connect whose callback never ran does not look like a
  // success.
  int32_t result_ = 1;
  std::thread::id thread_;
  int runs_ = 0;
  Signal done_;
};

// The descriptors the process has open.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and ".."; the other names are descriptor numbers. With 0, 1 and 2 open the
    // directory lists four entries, its own among them, and the result is 3.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

// A socket connected to a fresh peer on 127.0.0.1.
class Connected : public ::testing::Test {
 protected:
  // The buffer size goes to the listening socket, from which accepted connections inherit it.
  explicit Connected(int peer_receive_buffer = 0) : listener_(peer_receive_buffer), socket_(kInstance) {}

  void SetUp() override {
    // One thread can connect and then accept, because the kernel completes the handshake from the
    // listen queue before accept is called.
    ASSERT_EQ(socket_.Connect(listener_.address(), pp::BlockUntilComplete()), PP_OK);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(loop_.Start());
    loop_thread_ = ThreadOf(loop_);
  }
  void TearDown() override {
    // Joined before the peer is closed, so that closing it sets off no more callbacks. A test may
    // have joined already; a second Join does no harm.
    loop_.Join();
    if (peer_ >= 0) close(peer_);
  }

  Listener listener_;
  pp::TCPSocket socket_;
  int peer_ = -1;
  pp::SimpleThread loop_{kInstance};
  std::thread::id loop_thread_;
};

TEST(TCPSocketConnect, ConnectsReportTheirOutcomeBlockingOrOnTheIssuingLoop) {
  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());
  const std::thread::id loop_thread = ThreadOf(thread);
  Listener listener;
  const pp::NetAddress closed = testing_peer::LoopbackAddress(testing_peer::ClosedPort());
  struct Case {
    // A reference may stand here although address() returns a temporary: brace initialisation of
    // the aggregate extends the temporary's life to that of `cases`.
    const pp::NetAddress& address;
    int32_t expected;
  } cases[] = {{listener.address(), PP_OK}, {closed, PP_ERROR_CONNECTION_REFUSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    pp::TCPSocket blocking(kInstance);
    EXPECT_EQ(blocking.Connect(c.address, pp::BlockUntilComplete()), c.expected);

    pp::TCPSocket socket(kInstance);
    Completion connected;
    int32_t started = 0;
    // Even a refusal is reported through the callback: the call itself returns pending in both
    // cases.
    OnLoop(thread, [&] { started = socket.Connect(c.address, connected.Callback()); });
    EXPECT_EQ(started, PP_OK_COMPLETIONPENDING);
    ASSERT_TRUE(connected.Wait());
    EXPECT_EQ(connected.result(), c.expected);
    EXPECT_EQ(connected.thread(), loop_thread);
    if (c.expected != PP_OK) {
      char byte;
      // A failed connect leaves the socket unconnected, and a read is refused as on a socket that
      // was never connected.
      EXPECT_EQ(socket.Read(&byte, 1, pp::BlockUntilComplete()), PP_ERROR_FAILED);
    }
  }
}

TEST(TCPSocketConnect, CallsThatDoNotFitAreRefused) {
  Listener listener;
  pp::TCPSocket socket(kInstance);
  char buffer[4] = {};
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_FAILED);
  EXPECT_EQ(socket.Write(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_FAILED);
  // This thread runs no message loop to complete a call on.
  EXPECT_EQ(socket.Connect(listener.address(), pp::CompletionCallback([](int32_t) {})), PP_ERROR_NO_MESSAGE_LOOP);
  EXPECT_EQ(socket.Connect(pp::NetAddress(), pp::BlockUntilComplete()), PP_ERROR_ADDRESS_INVALID);
  // Options can be set before the connect, but the value's type must fit: a boolean for NO_DELAY,
  // a non-negative integer for USER_TIMEOUT.
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(1), pp::BlockUntilComplete()),
            PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(true), pp::BlockUntilComplete()), PP_OK);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_USER_TIMEOUT, pp::Var(true), pp::BlockUntilComplete()),
            PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_USER_TIMEOUT, pp::Var(-1), pp::BlockUntilComplete()),
            PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_USER_TIMEOUT, pp::Var(5000), pp::BlockUntilComplete()), PP_OK);

  ASSERT_EQ(socket.Connect(listener.address(), pp::BlockUntilComplete()), PP_OK);
  EXPECT_EQ(socket.Connect(listener.address(), pp::BlockUntilComplete()), PP_ERROR_FAILED);
  EXPECT_EQ(socket.Read(buffer, 0, pp::BlockUntilComplete()), PP_ERROR_BADARGUMENT);
  // A blocking write of nothing succeeds with 0, whereas the same write with a callback is a bad
  // argument, as `empty_write` shows below. A read of nothing is a bad argument.
  EXPECT_EQ(socket.Write(buffer, 0, pp::BlockUntilComplete()), 0);
  EXPECT_EQ(socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {})), PP_ERROR_NO_MESSAGE_LOOP);
  EXPECT_EQ(socket.Write(buffer, 4, pp::CompletionCallback([](int32_t) {})), PP_ERROR_NO_MESSAGE_LOOP);

  pp::SimpleThread reader(kInstance);
  ASSERT_TRUE(reader.Start());
  int32_t first = 0, second = 0, empty_write = 0, connect = 0;
  OnLoop(reader, [&] {
    first = socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {}));
    // The first read is still pending, since the peer sends nothing, and a socket takes one read
    // at a time. The blocking read from the test thread further down meets the same refusal.
    second = socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {}));
    empty_write = socket.Write(buffer, 0, pp::CompletionCallback([](int32_t) {}));
    connect = socket.Connect(listener.address(), pp::CompletionCallback([](int32_t) {}));
  });
  EXPECT_EQ(first, PP_OK_COMPLETIONPENDING);
  EXPECT_EQ(second, PP_ERROR_INPROGRESS);
  EXPECT_EQ(empty_write, PP_ERROR_BADARGUMENT);
  EXPECT_EQ(connect, PP_ERROR_FAILED);
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_INPROGRESS);
  // From here on calls give PP_ERROR_ABORTED, not the PP_ERROR_FAILED of a socket that never
  // connected.
  socket.Close();
  EXPECT_EQ(socket.Write(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_ABORTED);
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_ABORTED);
}

// A listener whose accept queue is full: a further connect gets no answer.
class FullListener {
 public:
  FullListener() {
    fd_ = ListenOnLoopback(0, &port_, 0);
    // A backlog of 0 still queues one connection; it fills the queue.
    filler_.Connect(testing_peer::LoopbackAddress(static_cast<uint16_t>(port_)), pp::BlockUntilComplete());
  }
  ~FullListener() {
    if (fd_ >= 0) close(fd_);
  }
  pp::NetAddress address() const { return testing_peer::LoopbackAddress(static_cast<uint16_t>(port_)); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Never accepted and held as long as the listener lives: if it were closed earlier, nothing
  // would keep the queue's one place occupied on purpose.
  pp::TCPSocket filler_{kInstance};
};

TEST(TCPSocketConnect, AConnectWithoutAnswerEndsAtItsLimitWhileItsLoopGoesOn) {
  FullListener listener;
  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());

  // A limit longer than the test: the loop runs other work meanwhile, and
  // Close ends the connect.
  pp::TCPSocket waiting(kInstance);
  // The first argument limits a connect and the second a write, in milliseconds.
  waiting.SetTimeoutsForTesting(10 * 60 * 1000, 0);
  Completion aborted;
  OnLoop(thread, [&] { EXPECT_EQ(waiting.Connect(listener.address(), aborted.Callback()), PP_OK_COMPLETIONPENDING); });
  std::atomic<bool> other_work{false};
  // OnLoop returns only once this has run, which shows that the waiting connect does not block the
  // loop's thread.
  OnLoop(thread, [&] { other_work = true; });
  EXPECT_TRUE(other_work.load());
  EXPECT_EQ(aborted.runs(), 0);
  waiting.Close();
  ASSERT_TRUE(aborted.Wait());
  EXPECT_EQ(aborted.result(), PP_ERROR_ABORTED);

  // A short limit: timed out.
  pp::TCPSocket timed(kInstance);
  timed.SetTimeoutsForTesting(20, 0);
  Completion timed_out;
  OnLoop(thread, [&] { EXPECT_EQ(timed.Connect(listener.address(), timed_out.Callback()), PP_OK_COMPLETIONPENDING); });
  ASSERT_TRUE(timed_out.Wait());
  EXPECT_EQ(timed_out.result(), PP_ERROR_CONNECTION_TIMEDOUT);
  // After the join no callback can still arrive, so the counts prove that the timeout and the
  // Close each completed their connect exactly once.
  thread.Join();
  EXPECT_EQ(timed_out.runs(), 1);
  EXPECT_EQ(aborted.runs(), 1);
}

TEST(TCPSocketConnect, ASocketCostsOneDescriptorBlockingOrNot) {
  Listener listener;
  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());
  // Counted with the listener and the loop already running, so their own descriptors are part of
  // the baseline.
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  // Twenty sockets should add 40 descriptors: one for each socket and one for its accepted peer. A
  // helper descriptor for each socket would make it 60.
  constexpr int kSockets = 20;
  std::vector<std::unique_ptr<pp::TCPSocket>> sockets;
  std::vector<int> peers;
  // Sized once and never grown: a Completion holds a mutex and cannot be moved, and the pending
  // callbacks point into the vector.
  std::vector<Completion> reads(kSockets);
  char buffer[kSockets][4];
  for (int i = 0; i < kSockets; ++i) {
    sockets.emplace_back(new pp::TCPSocket(kInstance));
    if (i % 2 == 0) {
      ASSERT_EQ(sockets.back()->Connect(listener.address(), pp::BlockUntilComplete()), PP_OK);
    } else {
      Completion connected;
      OnLoop(thread, [&] { sockets.back()->Connect(listener.address(), connected.Callback()); });
      ASSERT_TRUE(connected.Wait());
      ASSERT_EQ(connected.result(), PP_OK);
    }
    peers.push_back(listener.Accept());
    ASSERT_GE(peers.back(), 0);
    // Each with a read pending on the loop.
    OnLoop(thread, [&] { EXPECT_EQ(sockets[i]->Read(buffer[i], 4, reads[i].Callback()), PP_OK_COMPLETIONPENDING); });
  }
  // Ours and the peers' ends.
  EXPECT_EQ(OpenDescriptors() - before, 2 * kSockets);
  // Both ends have to go before the count can return to the baseline, and the loop is joined first
  // so that nothing it still does can change the count.
  for (int peer : peers) close(peer);
  sockets.clear();
  thread.Join();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Connected, WriteSendsEveryByteOfALargeBuffer) {
  ASSERT_EQ(socket_.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(true), pp::BlockUntilComplete()), PP_OK);
  std::string data(4 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two: a block of 4096 bytes lost
  // or sent twice shifts it by 4096 % 251 = 80 places and shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) % 251);
  // The peer must read at the same time: 4 MiB is more than the connection is expected to buffer,
  // and the blocking write returns only when all of it has been taken.
  auto received = std::async(std::launch::async, [&] { return testing_peer::ReceiveExactly(peer_, data.size()); });
  EXPECT_EQ(socket_.Write(data.data(), static_cast<int32_t>(data.size()), pp::BlockUntilComplete()),
            static_cast<int32_t>(data.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB.
  EXPECT_TRUE(received.get() == data);
}

// Writes `data` from the loop as the connection takes it, each write issued
// again from the completion of the last; the counts of every completion.
class LoopWriter {
 public:
  // Keeps references to both arguments, so the socket and the data must outlive the writer.
  LoopWriter(pp::TCPSocket& socket, const std::string& data) : socket_(socket), data_(data) {}

  // Sends from sent_ on until a write is pending; the callback then carries on. If a write of
  // 4194304 bytes completes with 1000000, the next one starts at offset 1000000 with 3194304 left.
  // The loop serves results returned at once, without recursion.
  void Issue() {
    for (;;) {
      const int32_t result =
          socket_.Write(data_.data() + sent_, static_cast<int32_t>(data_.size() - sent_),
                        pp::CompletionCallback([this](int32_t r) { OnWritten(r, true); }));
      if (result == PP_OK_COMPLETIONPENDING) return;
      if (!OnWritten(result, false)) return;
    }
  }

  // Filled on the loop's thread without a lock; read them only after `done` or after the loop has
  // been joined.
  std::vector<int32_t> counts;
  std::vector<std::thread::id> completed_on;
  int32_t failure = 0;
  Signal done;

 private:
  // True to write on.
  bool OnWritten(int32_t result, bool from_callback) {
    if (from_callback) completed_on.push_back(std::this_thread::get_id());
    // A result of 0 ends the writing too but leaves `failure` at 0, so only the total of the
    // counts gives it away.
    if (result <= 0) {
      failure = result;
      done.Raise();
      return false;
    }
    counts.push_back(result);
    sent_ += static_cast<size_t>(result);
    if (sent_ == data_.size()) {
      done.Raise();
      return false;
    }
    // From a callback the next write has to be issued here, as no loop in Issue() is waiting for
    // the answer. For a direct result the return value sends Issue() round again, so exactly one
    // of the two goes on.
    if (from_callback) Issue();
    return !from_callback;
  }

  pp::TCPSocket& socket_;
  const std::string& data_;
  size_t sent_ = 0;
};

TEST_F(Connected, WritesWithACallbackSendWhatTheConnectionTakesAndCompleteOnTheLoop) {
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13) % 253);
  LoopWriter writer(socket_, data);
  auto received = std::async(std::launch::async, [&] { return testing_peer::ReceiveExactly(peer_, data.size()); });
  loop_.message_loop().PostWork(Task([&] { writer.Issue(); }));
  ASSERT_TRUE(writer.done.WaitFor());
  EXPECT_TRUE(received.get() == data);
  loop_.Join();
  EXPECT_EQ(writer.failure, 0);
  size_t total = 0;
  for (int32_t count : writer.counts) total += static_cast<size_t>(count);
  EXPECT_EQ(total, data.size());
  // Equal sizes mean that no write handed its count back directly: without the optional flag each
  // one came through the callback.
  EXPECT_EQ(writer.completed_on.size(), writer.counts.size());
  for (const std::thread::id& id : writer.completed_on) EXPECT_EQ(id, loop_thread_);
}

TEST_F(Connected, AnOptionalCallbackLetsACallThatCanFinishAtOnceReturnItsResult) {
  ASSERT_TRUE(testing_peer::SendAll(peer_, "hello"));
  // Wait until the bytes are there: a blocking peek-free way is a pending
  // read that completes, then the optional one finds the rest.
  Completion first;
  char buffer[8] = {};
  OnLoop(loop_, [&] { EXPECT_EQ(socket_.Read(buffer, 1, first.Callback()), PP_OK_COMPLETIONPENDING); });
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.result(), 1);
  Completion optional_read, optional_write;
  int32_t read = 0, write = 0;
  // Four of the five bytes are left, so the read asks for 7 and gets 4 at once; it does not wait
  // to fill the buffer.
  OnLoop(loop_, [&] {
    read = socket_.Read(buffer + 1, 7, optional_read.Callback(PP_COMPLETIONCALLBACK_FLAG_OPTIONAL));
    write = socket_.Write("pong", 4, optional_write.Callback(PP_COMPLETIONCALLBACK_FLAG_OPTIONAL));
  });
  EXPECT_EQ(read, 4);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(write, 4);
  EXPECT_EQ(testing_peer::ReceiveExactly(peer_, 4), "pong");
  // Nothing more to read: the optional read waits, and then runs its callback.
  Completion later;
  OnLoop(loop_, [&] {
    EXPECT_EQ(socket_.Read(buffer, 8, later.Callback(PP_COMPLETIONCALLBACK_FLAG_OPTIONAL)), PP_OK_COMPLETIONPENDING);
  });
  ASSERT_TRUE(testing_peer::SendAll(peer_, "x"));
  ASSERT_TRUE(later.Wait());
  EXPECT_EQ(later.result(), 1);
  loop_.Join();
  // A result returned directly must not be delivered a second time through the callback; after the
  // join a late run would have been counted.
  EXPECT_EQ(optional_read.runs() + optional_write.runs(), 0);
}

TEST_F(Connected, AsyncReadCompletesOnTheThreadThatIssuedIt) {
  pp::SimpleThread bystander(kInstance);
  ASSERT_TRUE(bystander.Start());
  char buffer[16] = {};
  Completion read;
  OnLoop(loop_, [&] { EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), read.Callback()), PP_OK_COMPLETIONPENDING); });
  // Other loops keep running meanwhile; none of them gets the completion.
  OnLoop(bystander, [] {});
  ASSERT_TRUE(testing_peer::SendAll(peer_, "hello"));
  ASSERT_TRUE(read.Wait());
  // The read completes with what has arrived, 5 bytes of the 16 asked for.
  EXPECT_EQ(read.result(), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(read.thread(), loop_thread_);
}

TEST_F(Connected, CallsFromTwoLoopsEachCompleteOnTheirOwn) {
  // Connected on this thread, read on one loop while another writes: each
  // completion comes on the loop that issued its call.
  pp::SimpleThread writer(kInstance);
  ASSERT_TRUE(writer.Start());
  const std::thread::id writer_thread = ThreadOf(writer);
  char buffer[16] = {};
  Completion read;
  OnLoop(loop_, [&] { EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), read.Callback()), PP_OK_COMPLETIONPENDING); });
  const std::string big(1 << 22, 'w');
  LoopWriter loop_writer(socket_, big);
  // The peer starts to read only after this returns, so Issue() must come back with a write
  // pending and not block the writer's loop until 4 MiB are gone.
  OnLoop(writer, [&] { loop_writer.Issue(); });
  EXPECT_TRUE(testing_peer::ReceiveExactly(peer_, big.size()) == big);
  ASSERT_TRUE(loop_writer.done.WaitFor());
  // Sent only after the last write, so the read has stayed pending through all of them: one
  // direction does not hold up or complete the other.
  ASSERT_TRUE(testing_peer::SendAll(peer_, "back"));
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.result(), 4);
  EXPECT_EQ(read.thread(), loop_thread_);
  writer.Join();
  for (const std::thread::id& id : loop_writer.completed_on) EXPECT_EQ(id, writer_thread);
}

// Reads frames of a 16-bit little-endian length and a body, one read at a
// time, each issued again from the completion of the last.
class FrameReader {
 public:
  // Holds a reference to the socket, and its callbacks hold a pointer to the reader; both must
  // live until `done` is raised.
  FrameReader(pp::TCPSocket& socket, size_t frames_wanted) : socket_(socket), frames_wanted_(frames_wanted) {}

  void Issue() {
    char* into;
    int32_t count;
    // Asks for no more than the current part of the frame, so bytes of a following frame stay in
    // the socket for the next round.
    if (stage_ < 2) {
      into = &length_bytes_[stage_];
      count = 1;
    } else {
      into = &body_[got_];
      count = static_cast<int32_t>(body_.size() - got_);
    }
    int32_t result = socket_.Read(into, count, pp::CompletionCallback([this](int32_t r) { OnRead(r); }));
    // Without the optional flag a read that was accepted is always expected to be pending, so any
    // direct result counts as a failure.
    if (result != PP_OK_COMPLETIONPENDING) Finish("issue failed " + std::to_string(result));
  }

  std::vector<std::string> frames;
  std::string failure;
  Signal done;

 private:
  void OnRead(int32_t result) {
    // The end of the stream, 0, is a failure as well: it comes while frames are still wanted.
    if (result <= 0) return Finish("read gave " + std::to_string(result));
    if (stage_ < 2) {
      if (++stage_ == 2) {
        // The low byte comes first: 3000 arrives as 0xB8, 0x0B and gives 184 + 256 * 11. The casts
        // matter where char is signed, as 0xB8 would otherwise count as -72.
        size_t length = static_cast<unsigned char>(length_bytes_[0]) + 256u * static_cast<unsigned char>(length_bytes_[1]);
        body_.assign(length, '\0');
        got_ = 0;
      }
    } else {
      got_ += static_cast<size_t>(result);
    }
    // Also true right after the length of an empty frame, which is thus stored without a read of 0
    // bytes, a call the socket refuses.
    if (stage_ == 2 && got_ == body_.size()) {
      frames.push_back(body_);
      stage_ = 0;
      // Returns without issuing another read, so none is left pending on the reader when the test
      // ends.
      if (frames.size() == frames_wanted_) return done.Raise();
    }
    Issue();
  }

  void Finish(const std::string& why) {
    failure = why;
    done.Raise();
  }

  pp::TCPSocket& socket_;
  const size_t frames_wanted_;
  // 0 and 1 wait for the first and second length byte, 2 for the body.
  int stage_ = 0;
  char length_bytes_[2] = {};
  std::string body_;
  size_t got_ = 0;
};

// Mirrors FrameReader's format: a body of 2048 bytes starts with 0x00, 0x08. The body must be
// shorter than 65536 bytes, since higher bits of its size are lost.
std::string Frame(const std::string& body) {
  std::string frame;
  frame += static_cast<char>(body.size() & 0xFF);
  frame += static_cast<char>(body.size() >> 8);
  return frame + body;
}

TEST_F(Connected, AsyncReadsAssembleFramesThatArriveInPieces) {
  std::string first(3000, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i % 253);
  const std::string second = "short";
  const std::string third(2048, 'q');

  FrameReader reader(socket_, 3);
  loop_.message_loop().PostWork(Task([&] { reader.Issue(); }));
  // The first frame a byte, then a few hundred bytes, at a time; the other
  // two frames together in one send.
  std::string wire = Frame(first);
  ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(0, 1)));
  ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(1, 1)));
  // After the two length bytes the 3000 bytes of the body go out as four sends of 700 and one of
  // 200. TCP may still merge them, so the reader must cope with any split.
  for (size_t at = 2; at < wire.size(); at += 700) ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(at, 700)));
  ASSERT_TRUE(testing_peer::SendAll(peer_, Frame(second) + Frame(third)));

  ASSERT_TRUE(reader.done.WaitFor());
  loop_.Join();
  EXPECT_EQ(reader.failure, "");
  ASSERT_EQ(reader.frames.size(), 3u);
  EXPECT_TRUE(reader.frames[0] == first);
  EXPECT_EQ(reader.frames[1], second);
  EXPECT_EQ(reader.frames[2], third);
}

TEST_F(Connected, BlockingReadsGatherBytesThatArriveInPieces) {
  const std::string message = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto sender = std::async(std::launch::async, [&] {
    // The message has 35 bytes and goes out in seven sends of 5.
    for (size_t at = 0; at < message.size(); at += 5) {
      if (!testing_peer::SendAll(peer_, message.substr(at, 5))) return false;
    }
    // Ending only the sending side gives the reader its 0; without it the read loop below would
    // wait for more bytes.
    return shutdown(peer_, SHUT_WR) == 0;
  });
  std::string got;
  char buffer[20];
  int32_t result;
  while ((result = socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete())) > 0) got.append(buffer, result);
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(result, 0);  // the peer's end of stream
  EXPECT_EQ(got, message);
}

TEST_F(Connected, CloseCompletesAPendingReadWithAnErrorAndLeavesItsBufferAlone) {
  char buffer[8];
  // A known filling, so that any byte written after the close can be seen.
  std::memset(buffer, 'x', sizeof(buffer));
  Completion read;
  OnLoop(loop_, [&] { EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), read.Callback()), PP_OK_COMPLETIONPENDING); });
  // Called from the test's thread, yet the aborted read must still complete on the loop that
  // issued it.
  socket_.Close();
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.result(), PP_ERROR_ABORTED);
  EXPECT_EQ(read.thread(), loop_thread_);

  send(peer_, "late", 4, MSG_NOSIGNAL);  // may be refused: the socket is closed
  // A window in which a wrong late delivery would land.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop_.Join();
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), 'x'));
  EXPECT_EQ(testing_peer::ReceiveExactly(peer_, 1), "");  // the peer saw the close
}

TEST_F(Connected, CloseFromAnotherThreadEndsABlockedRead) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  auto reader = std::async(std::launch::async, [&] { return socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()); });
  // A window for the read to block; it ends the same way if Close comes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  socket_.Close();
  // The wait is bounded because a future from std::async waits in its destructor: with the reader
  // still blocked, leaving the test would hang.
  if (reader.wait_for(std::chrono::milliseconds(test_support::kGenerousWaitMs)) != std::future_status::ready) {
    shutdown(peer_, SHUT_RDWR);  // free the reader so that the test ends
    FAIL() << "Close did not end the blocked read";
  }
  EXPECT_EQ(reader.get(), PP_ERROR_ABORTED);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), 'x'));
}

TEST_F(Connected, ThePeersEndOfStreamReachesAReadEvenAfterItsLastBytes) {
  // The bytes and the end arrive together: the read that takes the bytes
  // must not hide the end from the next one.
  ASSERT_TRUE(testing_peer::SendAll(peer_, "last words"));
  // Follows the bytes directly, so the end may already be there when the first read runs. Ten
  // bytes through a buffer of 4 should come as 4, 4 and 2, and then the end as 0.
  shutdown(peer_, SHUT_WR);
  std::string got;
  int32_t end = 1;
  Signal done;
  // A named std::function, so that the callback can call it again; it is captured by reference and
  // has to live until `done` is raised.
  std::function<void()> issue = [&] {
    // Static, because a pending read still writes to it after this call of `issue` has returned.
    static char buffer[4];
    for (;;) {
      const int32_t r = socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t result) {
        if (result > 0) {
          got.append(buffer, static_cast<size_t>(result));
          issue();
        } else {
          end = result;
          done.Raise();
        }
      }, PP_COMPLETIONCALLBACK_FLAG_OPTIONAL));
      // The callback takes over from here. Results returned at once are handled by the loop
      // instead, and their callback does not run.
      if (r == PP_OK_COMPLETIONPENDING) return;
      if (r <= 0) {
        end = r;
        done.Raise();
        return;
      }
      got.append(buffer, static_cast<size_t>(r));
    }
  };
  loop_.message_loop().PostWork(Task([&] { issue(); }));
  ASSERT_TRUE(done.WaitFor());
  loop_.Join();
  EXPECT_EQ(got, "last words");
  EXPECT_EQ(end, 0);
}

TEST_F(Connected, PeerResetFailsAReadWithConnectionReset) {
  // Lingering switched on with a time of 0 makes close() reset the connection instead of ending it
  // in the ordinary way.
  linger abort_on_close{1, 0};
  setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
  close(peer_);
  // Keeps TearDown from closing the number again, which might by then belong to another
  // descriptor.
  peer_ = -1;
  char buffer[4];
  EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()), PP_ERROR_CONNECTION_RESET);
}

TEST_F(Connected, AReadWhoseLoopEndedNeverCompletesAndFreesTheSocket) {
  std::atomic<bool> completed{false};
  char buffer[4];
  {
    // The inner scope ends this thread and its loop while the read is still pending.
    pp::SimpleThread thread(kInstance);
    ASSERT_TRUE(thread.Start());
    OnLoop(thread, [&] {
      socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t) { completed = true; }));
    });
  }
  ASSERT_TRUE(testing_peer::SendAll(peer_, "ok"));
  // If the abandoned read still held its place, this one would be refused with
  // PP_ERROR_INPROGRESS; instead it gets both bytes.
  EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");
  socket_.Close();
  // Checked after the Close, which must not bring the abandoned read's callback back either.
  EXPECT_FALSE(completed.load());
}

class PeerThatStopsReading : public Connected {
 protected:
  // A small receive buffer on the peer's side, so that the connection fills up after little data.
  PeerThatStopsReading() : Connected(4096) {}
};

TEST_F(PeerThatStopsReading, AWriteThatMakesNoProgressEndsAtTheLimitItWasGiven) {
  // Blocking.
  socket_.SetTimeoutsForTesting(0, 20);
  const std::string chunk(1 << 20, 'z');
  int32_t result = 0;
  // A blocking write takes the whole chunk or fails, so the loop ends at the first error. The
  // bound of 1024 chunks of 1 MiB stops it after 1 GiB if the limit never takes effect.
  for (int i = 0; i < 1024 && result >= 0; ++i) {
    result = socket_.Write(chunk.data(), static_cast<int32_t>(chunk.size()), pp::BlockUntilComplete());
  }
  EXPECT_EQ(result, PP_ERROR_CONNECTION_TIMEDOUT);

  // With a callback: timed out at a short limit, on the issuing loop, once
  // the connection takes nothing more (a late acknowledgement may still let
  // a few bytes go first).
  int32_t last = 0;
  for (int i = 0; i < 1024 && last != PP_ERROR_CONNECTION_TIMEDOUT; ++i) {
    // A fresh one for each write, since the result and the signal belong to a single completion.
    Completion written;
    OnLoop(loop_, [&] {
      EXPECT_EQ(socket_.Write(chunk.data(), static_cast<int32_t>(chunk.size()), written.Callback()), PP_OK_COMPLETIONPENDING);
    });
    ASSERT_TRUE(written.Wait());
    EXPECT_EQ(written.thread(), loop_thread_);
    last = written.result();
    // Anything else has to be progress, a positive count; another error or a 0 fails the test at
    // once.
    if (last != PP_ERROR_CONNECTION_TIMEDOUT) {
      ASSERT_GT(last, 0);
    }
  }
  EXPECT_EQ(last, PP_ERROR_CONNECTION_TIMEDOUT);

  // A limit longer than the test: the write waits while the loop goes on,
  // and Close ends it.
  socket_.SetTimeoutsForTesting(0, 10 * 60 * 1000);
  Completion waiting;
  OnLoop(loop_, [&] {
    EXPECT_EQ(socket_.Write(chunk.data(), static_cast<int32_t>(chunk.size()), waiting.Callback()), PP_OK_COMPLETIONPENDING);
  });
  // Empty work that shows the loop still turning; only then does a count of 0 mean that the write
  // is waiting and not that the loop is stuck.
  OnLoop(loop_, [] {});
  EXPECT_EQ(waiting.runs(), 0);
  socket_.Close();
  ASSERT_TRUE(waiting.Wait());
  EXPECT_EQ(waiting.result(), PP_ERROR_ABORTED);
}

}  // namespace
