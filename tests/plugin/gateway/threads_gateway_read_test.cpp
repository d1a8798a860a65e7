// The connection threads' gateway read path, with a session that answers as
// a gateway session and records every message handed to it.

#include <mutex>
#include <string>
#include <vector>

#include "plugin/direct/direct_test_support.h"
#include "pp/errors.h"

namespace {

using boost::shared_ptr;
using direct_test::WaitUntil;

// Stands in for a real gateway session by overriding three calls. What it records is shared
// between the thread that delivers messages and the test that polls for them, so access goes
// through the mutex.
class RecordingGatewaySession : public NC_QdrSession {
 public:
  RecordingGatewaySession(const boost::shared_ptr<korvath::CObject>& parent, unsigned int id)
      : NC_QdrSession(pp::InstanceHandle(5), parent, id) {}

  bool IsGatewayConnection() const override { return true; }
  void HandleClientData(void* data, int length) override {
    const char* bytes = static_cast<const char*>(data);
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back(std::string(bytes, static_cast<size_t>(length)));
    // This reads one byte past the stated length, so whoever hands over the buffer must own length
    // + 1 readable bytes.
    terminated_.push_back(bytes[length] == '\0');
  }
  // Connected, it says nothing: its reads start at once.
  void SendNCCallMsg() override {}

  // Returns a copy made under the lock, so the test can compare it while further messages are
  // being added.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  std::vector<bool> terminated() {
    std::lock_guard<std::mutex> guard(mutex_);
    return terminated_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  // Entry i belongs to messages_[i] and tells whether a zero byte followed that message.
  std::vector<bool> terminated_;
};

class GatewayRead : public direct_test::DirectRoad {
 protected:
  // The address, port and listener are set and the session is listed under its id before
  // ActivateConnect, which gets nothing but that id. Returning once the read is running means a
  // test's first bytes meet an active reader.
  shared_ptr<RecordingGatewaySession> OpenGateway(int id) {
    shared_ptr<RecordingGatewaySession> session(new RecordingGatewaySession(list_, static_cast<unsigned>(id)));
    session->InitSession(id);
    session->m_pMessageController = messages_.get();
    session->m_pListener = &controller_;
    session->setTaggedVal(korvath::tagAddress, std::string("127.0.0.1"));
    session->setTaggedVal(korvath::tagPort, agent_.port());
    list_->AddNewSession(id, session);
    manager_->ActivateConnect(id);
    // EXPECT is used because ASSERT can only return from functions without a result.
    EXPECT_TRUE(agent_.Accept());
    EXPECT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));
    return session;
  }
};

// The two message forms differ in their line ends: HTTP text uses CR LF and frames use bare line
// feeds. Both lengths are exact, 8 for "CMD=ACK\n" and 12 for the two frame lines.
const std::string kAck = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nCMD=ACK\n";
const std::string kFrame = "VI_ZARA\nContent-Length: 12\n\nCID=7\nLEN=0\n";

TEST_F(GatewayRead, EachMessageIsHandedOverWholeAndEndedByANul) {
  shared_ptr<RecordingGatewaySession> session = OpenGateway(900);
  // Two messages in one write, then one in small pieces.
  agent_.Send(kAck + kFrame);
  // Pieces of 3 bytes break the 46-byte message inside its blank line: one ends after the first CR
  // LF and the next starts with the second.
  for (size_t at = 0; at < kAck.size(); at += 3) agent_.Send(kAck.substr(at, 3));
  EXPECT_TRUE(WaitUntil([&] { return session->messages().size() == 3; }));
  EXPECT_EQ(session->messages(), (std::vector<std::string>{kAck, kFrame, kAck}));
  EXPECT_EQ(session->terminated(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(ReadState(900), QLNaclThreadManager::kReadRunning);
}

TEST_F(GatewayRead, AMessageTheReaderRefusesEndsTheSessionWithOneSocketError) {
  shared_ptr<RecordingGatewaySession> session = OpenGateway(901);
  // The middle response has no Content-Length, so its end cannot be found. The good message after
  // it must not be delivered either.
  agent_.Send(kAck + "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nCMD=ACK\n" + kAck);
  // Reported, closed and released like any broken connection.
  EXPECT_TRUE(browser_.WaitFor("{\"NC\":\"100\",\"ID\":\"901\",\"Data\":{\"SocketError\":\"-103\",\"AdditionalError\":\"0\"}}"));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(901); }));
  EXPECT_TRUE(agent_.PeerClosed());
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(session->messages(), std::vector<std::string>{kAck});
  // Closing the session must not post a second error on top of the first.
  EXPECT_EQ(browser_.posts().size(), 1u);
}

TEST_F(GatewayRead, AFailedReadIsASocketError) {
  shared_ptr<RecordingGatewaySession> session = OpenGateway(902);
  agent_.Send(kAck);
  // The message has to be delivered before the reset, since a reset may discard data not yet read.
  ASSERT_TRUE(WaitUntil([&] { return session->messages().size() == 1; }));
  agent_.Reset();
  EXPECT_TRUE(browser_.WaitFor("{\"NC\":\"100\",\"ID\":\"902\",\"Data\":{\"SocketError\":\"-101\",\"AdditionalError\":\"0\"}}"));
  EXPECT_TRUE(WaitUntil([&] { return !list_->FindSession(902); }));
  EXPECT_TRUE(AllIdle());
}

}  // namespace
