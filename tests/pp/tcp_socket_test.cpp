#include "pp/tcp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pp/errors.h"
#include "pp/loopback_peer.h"
#include "pp/simple_thread.h"
#include "pp/test_signal.h"

namespace {

using testing_peer::Listener;
using testing_wait::Signal;

const pp::InstanceHandle kInstance(1);

template <typename F>
pp::CompletionCallback Task(F function) {
  return pp::CompletionCallback([function](int32_t) mutable { function(); });
}

// A socket connected to a fresh peer on 127.0.0.1.
class Connected : public ::testing::Test {
 protected:
  explicit Connected(int peer_receive_buffer = 0) : listener_(peer_receive_buffer), socket_(kInstance) {}

  void SetUp() override {
    ASSERT_EQ(socket_.Connect(listener_.address(), pp::BlockUntilComplete()), PP_OK);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }

  Listener listener_;
  pp::TCPSocket socket_;
  int peer_ = -1;
};

TEST(TCPSocketConnect, RefusedConnectGivesConnectionRefused) {
  pp::TCPSocket socket(kInstance);
  EXPECT_EQ(socket.Connect(testing_peer::LoopbackAddress(testing_peer::ClosedPort()), pp::BlockUntilComplete()),
            PP_ERROR_CONNECTION_REFUSED);
  char byte;
  EXPECT_EQ(socket.Read(&byte, 1, pp::BlockUntilComplete()), PP_ERROR_FAILED);
}

TEST(TCPSocketConnect, CallsThatDoNotFitAreRefused) {
  Listener listener;
  pp::TCPSocket socket(kInstance);
  char buffer[4] = {};
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_FAILED);
  EXPECT_EQ(socket.Write(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_FAILED);
  EXPECT_EQ(socket.Connect(listener.address(), pp::CompletionCallback([](int32_t) {})), PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.Connect(pp::NetAddress(), pp::BlockUntilComplete()), PP_ERROR_ADDRESS_INVALID);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(1), pp::BlockUntilComplete()),
            PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(true), pp::BlockUntilComplete()), PP_OK);

  ASSERT_EQ(socket.Connect(listener.address(), pp::BlockUntilComplete()), PP_OK);
  EXPECT_EQ(socket.Connect(listener.address(), pp::BlockUntilComplete()), PP_ERROR_FAILED);
  EXPECT_EQ(socket.Read(buffer, 0, pp::BlockUntilComplete()), PP_ERROR_BADARGUMENT);
  EXPECT_EQ(socket.Write(buffer, 0, pp::BlockUntilComplete()), 0);
  // This thread runs no message loop to complete an asynchronous read on.
  EXPECT_EQ(socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {})), PP_ERROR_NO_MESSAGE_LOOP);

  pp::SimpleThread reader(kInstance);
  ASSERT_TRUE(reader.Start());
  int32_t first = 0, second = 0;
  Signal issued;
  reader.message_loop().PostWork(Task([&] {
    first = socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {}));
    second = socket.Read(buffer, 4, pp::CompletionCallback([](int32_t) {}));
    issued.Raise();
  }));
  ASSERT_TRUE(issued.WaitFor());
  EXPECT_EQ(first, PP_OK_COMPLETIONPENDING);
  EXPECT_EQ(second, PP_ERROR_INPROGRESS);
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_INPROGRESS);
  socket.Close();
  EXPECT_EQ(socket.Write(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_ABORTED);
  EXPECT_EQ(socket.Read(buffer, 4, pp::BlockUntilComplete()), PP_ERROR_ABORTED);
}

TEST_F(Connected, WriteSendsEveryByteOfALargeBuffer) {
  ASSERT_EQ(socket_.SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(true), pp::BlockUntilComplete()), PP_OK);
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) % 251);
  auto received = std::async(std::launch::async, [&] { return testing_peer::ReceiveExactly(peer_, data.size()); });
  EXPECT_EQ(socket_.Write(data.data(), static_cast<int32_t>(data.size()), pp::BlockUntilComplete()),
            static_cast<int32_t>(data.size()));
  EXPECT_TRUE(received.get() == data);
}

TEST_F(Connected, AsyncReadCompletesOnTheThreadThatIssuedIt) {
  pp::SimpleThread reader(kInstance);
  pp::SimpleThread bystander(kInstance);
  ASSERT_TRUE(reader.Start());
  ASSERT_TRUE(bystander.Start());
  char buffer[16] = {};
  std::thread::id issuing, completing;
  int32_t issued_result = 0, result = 0;
  Signal issued, done;
  reader.message_loop().PostWork(Task([&] {
    issuing = std::this_thread::get_id();
    issued_result = socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t r) {
      completing = std::this_thread::get_id();
      result = r;
      done.Raise();
    }));
    issued.Raise();
  }));
  ASSERT_TRUE(issued.WaitFor());
  ASSERT_EQ(issued_result, PP_OK_COMPLETIONPENDING);
  // Other loops keep running meanwhile; none of them gets the completion.
  bystander.message_loop().PostWork(Task([] {}));
  ASSERT_TRUE(testing_peer::SendAll(peer_, "hello"));
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(result, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(completing, issuing);
}

// Reads frames of a 16-bit little-endian length and a body, one read at a
// time, each issued again from the completion of the last, as the
// connection threads read.
class FrameReader {
 public:
  FrameReader(pp::TCPSocket& socket, size_t frames_wanted) : socket_(socket), frames_wanted_(frames_wanted) {}

  void Issue() {
    char* into;
    int32_t count;
    if (stage_ < 2) {
      into = &length_bytes_[stage_];
      count = 1;
    } else {
      into = &body_[got_];
      count = static_cast<int32_t>(body_.size() - got_);
    }
    int32_t result = socket_.Read(into, count, pp::CompletionCallback([this](int32_t r) { OnRead(r); }));
    if (result != PP_OK_COMPLETIONPENDING) Finish("issue failed " + std::to_string(result));
  }

  std::vector<std::string> frames;
  std::string failure;
  Signal done;

 private:
  void OnRead(int32_t result) {
    if (result <= 0) return Finish("read gave " + std::to_string(result));
    if (stage_ < 2) {
      if (++stage_ == 2) {
        size_t length = static_cast<unsigned char>(length_bytes_[0]) + 256u * static_cast<unsigned char>(length_bytes_[1]);
        body_.assign(length, '\0');
        got_ = 0;
      }
    } else {
      got_ += static_cast<size_t>(result);
    }
    if (stage_ == 2 && got_ == body_.size()) {
      frames.push_back(body_);
      stage_ = 0;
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
  int stage_ = 0;
  char length_bytes_[2] = {};
  std::string body_;
  size_t got_ = 0;
};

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

  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());
  FrameReader reader(socket_, 3);
  thread.message_loop().PostWork(Task([&] { reader.Issue(); }));

  // The first frame a byte, then a few hundred bytes, at a time; the other
  // two frames together in one send.
  std::string wire = Frame(first);
  ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(0, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(1, 1)));
  for (size_t at = 2; at < wire.size(); at += 700) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(testing_peer::SendAll(peer_, wire.substr(at, 700)));
  }
  ASSERT_TRUE(testing_peer::SendAll(peer_, Frame(second) + Frame(third)));

  ASSERT_TRUE(reader.done.WaitFor());
  thread.Join();
  EXPECT_EQ(reader.failure, "");
  ASSERT_EQ(reader.frames.size(), 3u);
  EXPECT_TRUE(reader.frames[0] == first);
  EXPECT_EQ(reader.frames[1], second);
  EXPECT_EQ(reader.frames[2], third);
}

TEST_F(Connected, BlockingReadsGatherBytesThatArriveInPieces) {
  const std::string message = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto sender = std::async(std::launch::async, [&] {
    for (size_t at = 0; at < message.size(); at += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!testing_peer::SendAll(peer_, message.substr(at, 5))) return false;
    }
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
  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  std::thread::id issuing, completing;
  std::atomic<int32_t> result{1};
  Signal issued, done;
  thread.message_loop().PostWork(Task([&] {
    issuing = std::this_thread::get_id();
    EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t r) {
      completing = std::this_thread::get_id();
      result = r;
      done.Raise();
    })),
              PP_OK_COMPLETIONPENDING);
    issued.Raise();
  }));
  ASSERT_TRUE(issued.WaitFor());
  socket_.Close();
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(result.load(), PP_ERROR_ABORTED);
  EXPECT_EQ(completing, issuing);

  send(peer_, "late", 4, MSG_NOSIGNAL);  // may be refused: the socket is closed
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  thread.Join();
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), 'x'));
  EXPECT_EQ(testing_peer::ReceiveExactly(peer_, 1), "");  // the peer saw the close
}

TEST_F(Connected, CloseFromAnotherThreadEndsABlockedRead) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  auto reader = std::async(std::launch::async, [&] { return socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  socket_.Close();
  if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    shutdown(peer_, SHUT_RDWR);  // free the reader so that the test ends
    FAIL() << "Close did not end the blocked read";
  }
  EXPECT_EQ(reader.get(), PP_ERROR_ABORTED);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), 'x'));
}

TEST_F(Connected, PeerCloseCompletesAReadWithEndOfStream) {
  pp::SimpleThread thread(kInstance);
  ASSERT_TRUE(thread.Start());
  char buffer[4];
  std::atomic<int32_t> result{1};
  Signal done;
  thread.message_loop().PostWork(Task([&] {
    socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t r) {
      result = r;
      done.Raise();
    }));
  }));
  shutdown(peer_, SHUT_WR);
  ASSERT_TRUE(done.WaitFor());
  EXPECT_EQ(result.load(), 0);
}

TEST_F(Connected, PeerResetFailsAReadWithConnectionReset) {
  linger abort_on_close{1, 0};
  setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
  close(peer_);
  peer_ = -1;
  char buffer[4];
  EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()), PP_ERROR_CONNECTION_RESET);
}

TEST_F(Connected, AReadWhoseLoopEndedNeverCompletesAndFreesTheSocket) {
  std::atomic<bool> completed{false};
  char buffer[4];
  {
    pp::SimpleThread thread(kInstance);
    ASSERT_TRUE(thread.Start());
    Signal issued;
    thread.message_loop().PostWork(Task([&] {
      socket_.Read(buffer, sizeof(buffer), pp::CompletionCallback([&](int32_t) { completed = true; }));
      issued.Raise();
    }));
    ASSERT_TRUE(issued.WaitFor());
  }
  ASSERT_TRUE(testing_peer::SendAll(peer_, "ok"));
  EXPECT_EQ(socket_.Read(buffer, sizeof(buffer), pp::BlockUntilComplete()), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");
  socket_.Close();
  EXPECT_FALSE(completed.load());
}

class PeerThatStopsReading : public Connected {
 protected:
  PeerThatStopsReading() : Connected(4096) {}
};

TEST_F(PeerThatStopsReading, WriteEndsWithTimedOutOnceNoByteMoves) {
  socket_.SetTimeoutsForTesting(0, 300);
  const std::string chunk(1 << 20, 'z');
  int32_t result = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1024 && result >= 0; ++i) {
    result = socket_.Write(chunk.data(), static_cast<int32_t>(chunk.size()), pp::BlockUntilComplete());
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, PP_ERROR_CONNECTION_TIMEDOUT);
  // Bounded by the configured limit, not by the ten-second default.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
