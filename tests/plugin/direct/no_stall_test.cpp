// Machines that are off or frozen hold up nobody else: the whole road (four
// connection threads, the session list, the stand-in controller) with live
// students beside ones that never answer a connect or stop reading. Each
// test runs its engine in a network namespace with only the loopback up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/direct/OutgoingQueue.h"
#include "plugin/direct/direct_test_support.h"
#include "support/loopback_namespace.h"
#include "support/student_peer.h"

namespace {

using boost::shared_ptr;
using direct_test::DirectRoad;
using direct_test::SocketTimeouts;
using direct_test::WaitUntil;
using student_peer::StudentPeer;

const std::string kLock("\x07\x00\x06\x08\x00\x00", 6);

int Id(const shared_ptr<NC_QdrSession>& session) { return static_cast<int>(session->token()); }

std::string Event(int nc, int id, const std::string& rest) {
  return "{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + std::to_string(id) + "\"" + rest + "}";
}

// A listener on 127.0.0.1 whose accept queue is full: a connect to it gets
// no answer.
class Unanswering {
 public:
  Unanswering() {
    listen_ = ListenOnLoopback(0, &port_, 0);
    // A backlog of 0 still queues one connection; it fills the queue.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    filled_ = connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Unanswering() {
    close(filler_);
    close(listen_);
  }
  int port() const { return port_; }
  bool filled() const { return listen_ >= 0 && filled_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  int filler_ = -1;
  bool filled_ = false;
};

class NoStall : public DirectRoad {
 protected:
  // A live student connected through the engine; its id once it is connected.
  int ConnectLive(StudentPeer& peer) {
    const int id = Id(Connect("127.0.0.1", peer.port()));
    EXPECT_TRUE(WaitUntil([&] { return browser_.EventsOf(4, id).size() == 1; })) << id;
    return id;
  }

  // The packets of `peer` that are lock commands.
  static size_t Locks(StudentPeer& peer) {
    size_t count = 0;
    for (const student_peer::Bytes& packet : peer.packets()) count += packet == kLock ? 1 : 0;
    return count;
  }

  // Every live student takes `rounds` work items and gets `rounds` of its own
  // frames to the page.
  void ExpectTheOthersFlow(std::vector<std::unique_ptr<StudentPeer>>& peers, const std::vector<int>& ids, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < peers.size(); ++i) {
        manager_->SendMsgOfType(ids[i], 4, 1);
        peers[i]->Send(direct_test::JsonPacket("[" + std::to_string(round) + "]"));
      }
    }
    for (size_t i = 0; i < peers.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      EXPECT_TRUE(WaitUntil([&] { return Locks(*peers[i]) == static_cast<size_t>(rounds); }));
      EXPECT_TRUE(WaitUntil([&] { return browser_.EventsOf(235, ids[i]).size() == static_cast<size_t>(rounds); }));
      EXPECT_TRUE(browser_.EventsOf(100, ids[i]).empty());
    }
  }
};

TEST_F(NoStall, ConnectsThatGetNoAnswerHoldUpNoOtherStudent) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Unanswering off;
  ASSERT_TRUE(off.filled());
  // Longer than the test: these connects are still waiting at its end.
  SocketTimeouts limits(10 * 60 * 1000, 0);
  std::vector<shared_ptr<NC_QdrSession>> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(Connect("127.0.0.1", off.port()));

  std::vector<std::unique_ptr<StudentPeer>> peers;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    peers.emplace_back(new StudentPeer());
    ids.push_back(ConnectLive(*peers.back()));
  }
  ExpectTheOthersFlow(peers, ids, 10);
  for (const shared_ptr<NC_QdrSession>& session : waiting) {
    EXPECT_TRUE(browser_.EventsOf(3, Id(session)).empty());
    EXPECT_EQ(session->status(), korvath::kSessionConnecting);
  }

  // At its limit a connect without answer fails with the time-out's code,
  // and its session is released.
  NC_QdrSession::SetSocketTimeoutsForTesting(20, 0);
  const int late = Id(Connect("127.0.0.1", off.port()));
  EXPECT_TRUE(browser_.WaitFor(Event(3, late, ",\"Data\":\"-105\"")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(late); }));
}

TEST_F(NoStall, AStudentThatStopsReadingFailsAloneOnceAndHoldsBoundedMemory) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // Only the queue's bound can end it here, not the write limit.
  SocketTimeouts limits(0, 10 * 60 * 1000);
  direct_test::StudentAgent frozen(4096);
  const shared_ptr<NC_QdrSession> stuck = Handshake(frozen);
  const int stuckId = Id(stuck);
  std::vector<std::unique_ptr<StudentPeer>> peers;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    peers.emplace_back(new StudentPeer());
    ids.push_back(ConnectLive(*peers.back()));
  }

  // The page sends it 9 MB of JSON messages (more than the connection and the
  // queue hold together), and the others their work, all at once.
  const std::string text = "[\"" + std::string(100 * 1000, 'm') + "\"]";
  for (int i = 0; i < 90; ++i) manager_->SendMsgOfType(stuckId, 48, text);
  ExpectTheOthersFlow(peers, ids, 10);

  EXPECT_TRUE(browser_.WaitFor(Event(100, stuckId, ",\"Data\":{\"SocketError\":\"-10\",\"AdditionalError\":\"0\"}")));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(stuckId); }));
  EXPECT_TRUE(frozen.PeerClosed());
  EXPECT_EQ(ReadState(stuckId), -1);
  EXPECT_EQ(browser_.EventsOf(100, stuckId).size(), 1u);
  EXPECT_EQ(controller_.reports(), (std::vector<std::string>{"socket error " + std::to_string(stuckId) + " -10 0",
                                                            "disconnected " + std::to_string(stuckId)}));
  EXPECT_LE(stuck->PeakQueuedBytes(), OutgoingQueue::kMaxBytes);
  EXPECT_EQ(stuck->QueuedBytes(), 0u);
}

}  // namespace
