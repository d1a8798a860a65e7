#ifndef TESTS_PLUGIN_DIRECT_TEST_SUPPORT_H
#define TESTS_PLUGIN_DIRECT_TEST_SUPPORT_H

// Test support for the direct transport: a student agent written from the
// protocol on plain POSIX sockets (127.0.0.1 only), packets built by hand from
// the wire layouts, a page that records what is posted to it, and a stand-in
// for the controller that runs connects and work items as the real one does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/page/MessageController.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/direct/ThreadTarget.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "pp/browser.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "support/loopback_listener.h"
#include "support/session_list_category.h"
#include "support/wait_until.h"

namespace direct_test {

typedef std::string Bytes;

const int kWaitMs = test_support::kGenerousWaitMs;

using test_support::WaitUntil;

// True once the other side of `fd` has closed (or reset) the connection
// within the wait; what it sent before is skipped.
inline bool EndOfStream(int fd) {
  // A wide window: what the console still had in flight comes at once.
  int wide = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wide, sizeof(wide));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::vector<char> chunk(1 << 16);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 20) != 1) continue;
    if (recv(fd, chunk.data(), chunk.size(), 0) <= 0) return true;
  }
  return false;
}

// ---- packets, little-endian, from the wire layouts ----

inline void Put16(Bytes& b, size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void PutText(Bytes& b, size_t at, const std::string& text) {
  if (b.size() < at + text.size() + 1) b.resize(at + text.size() + 1, '\0');
  std::memcpy(&b[at], text.data(), text.size());
  b[at + text.size()] = '\0';
}

inline unsigned U16(const Bytes& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<unsigned>(static_cast<uint8_t>(b[at + 1])) << 8;
}

// The agent's accept, opcode 0x04, all 37 bytes.
inline Bytes AcceptPacket(bool awaitAccept) {
  Bytes p(37, '\0');
  Put16(p, 0, 0x0004);
  Put16(p, 2, 200);  // version
  PutText(p, 4, "SN-7");
  Put16(p, 14, 3);  // n_bufs
  Put16(p, 16, awaitAccept ? 1 : 0);
  Put16(p, 24, 0xB558);  // flags
  Put16(p, 26, 0x4321);  // seed
  Put32(p, 28, 0x2BF5E7);
  Put16(p, 32, 1200);
  Put16(p, 34, 16);
  return p;
}

// Reject, opcode 0x06: reason and a 19-byte name field.
inline Bytes RejectPacket(unsigned reason) {
  Bytes p(23, '\0');
  Put16(p, 0, 0x0006);
  Put16(p, 2, reason);
  PutText(p, 4, "NC-Refused");
  return p;
}

// Name response, opcode 0x02: the client name at 2 (16 bytes), then fields nobody reads.
inline Bytes NameResponsePacket(const std::string& name) {
  Bytes p(28, '\0');
  Put16(p, 0, 0x0002);
  PutText(p, 2, name);
  return p;
}

// System information, opcode 0x4E: platform, a 16-byte version field, an empty directory.
inline Bytes SysInfoPacket(unsigned platform) {
  Bytes p(21, '\0');
  Put16(p, 0, 0x004E);
  Put16(p, 2, platform);
  PutText(p, 4, "9.1");
  return p;
}

// JSON message, opcode 0xEB: two unused bytes, then the text.
inline Bytes JsonPacket(const std::string& text) {
  Bytes p(4, '\0');
  Put16(p, 0, 0x00EB);
  PutText(p, 4, text);
  return p;
}

// Help request, opcode 0x4A: a 32-byte name field, the message, two zero bytes.
inline Bytes SOSPacket(const std::string& name, const std::string& message) {
  Bytes p(34, '\0');
  Put16(p, 0, 0x004A);
  PutText(p, 2, name);
  p.append(message);
  p.append(2, '\0');
  return p;
}

// The web plug-in's report, opcode 0x96, with a "dssd" parameter block.
inline Bytes WebPluginPacket(uint32_t cmd, uint32_t hwnd, const std::string& url, const std::string& title) {
  Bytes block("dssd", 5);  // the format and its NUL
  Put32(block, block.size(), 0);  // command id
  Put32(block, block.size(), 4);
  Put32(block, block.size(), hwnd);
  Put32(block, block.size(), static_cast<uint32_t>(url.size() + 1));
  block.append(url.c_str(), url.size() + 1);
  Put32(block, block.size(), static_cast<uint32_t>(title.size() + 1));
  block.append(title.c_str(), title.size() + 1);
  Put32(block, block.size(), 4);
  Put32(block, block.size(), 0);
  block.append(4, '\0');  // one zero byte per format letter
  Bytes p(28, '\0');
  Put16(p, 0, 0x0096);
  Put32(p, 2, 2);  // the web plug-in
  Put32(p, 6, 3);
  Put32(p, 10, cmd);
  Put32(p, 14, 0);
  Put32(p, 18, static_cast<uint32_t>(block.size()));
  Put32(p, 22, 0);
  Put16(p, 26, static_cast<unsigned>(block.size()));
  p.append(block);
  p.append(1, '\0');
  return p;
}

inline Bytes Frame(const Bytes& packet) {
  Bytes f;
  Put16(f, 0, static_cast<unsigned>(packet.size()));
  return f + packet;
}

// ---- the student agent ----

class StudentAgent {
 public:
  explicit StudentAgent(int receiveBuffer = 0, int port = 0) {
    listen_ = ListenOnLoopback(port, &port_, 4, receiveBuffer);
  }
  ~StudentAgent() {
    Close();
    if (listen_ >= 0) close(listen_);
  }
  StudentAgent(const StudentAgent&) = delete;
  StudentAgent& operator=(const StudentAgent&) = delete;

  int port() const { return port_; }
  // The accepted connection's descriptor; -1 before the accept.
  int descriptor() const { return conn_; }

  bool Accept() {
    pollfd entry{listen_, POLLIN, 0};
    if (poll(&entry, 1, kWaitMs) != 1) return false;
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return conn_ >= 0;
  }

  // Exactly `count` bytes, or what came before the wait ran out or the stream ended.
  Bytes Read(size_t count) {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    char chunk[4096];
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{conn_, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      ssize_t got = recv(conn_, chunk, std::min(sizeof(chunk), count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
  }

  // One frame's packet; empty when none arrived.
  Bytes ReadFrame() {
    Bytes length = Read(2);
    if (length.size() != 2) return Bytes();
    return Read(U16(length, 0));
  }

  // The command words of the next `count` frames.
  std::vector<unsigned> ReadCommands(size_t count) {
    std::vector<unsigned> words;
    for (size_t i = 0; i < count; ++i) {
      Bytes packet = ReadFrame();
      words.push_back(packet.size() >= 2 ? U16(packet, 0) : 0xFFFFu);
    }
    return words;
  }

  // True once the console has closed the connection.
  bool PeerClosed() { return EndOfStream(conn_); }

  // True when a connection waits to be accepted; looks once, without waiting.
  bool Knocked() {
    pollfd entry{listen_, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
  }

  bool Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t put = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }
  bool SendFrame(const Bytes& packet) { return Send(Frame(packet)); }

  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger hard{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Close();
  }
  void Close() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort() {
  StudentAgent agent;
  return agent.port();
}

// Socket limits of the sessions made while it lives, put back when it goes.
class SocketTimeouts {
 public:
  SocketTimeouts(int32_t connectMs, int32_t writeMs) { NC_QdrSession::SetSocketTimeoutsForTesting(connectMs, writeMs); }
  ~SocketTimeouts() { NC_QdrSession::SetSocketTimeoutsForTesting(0, 0); }
  SocketTimeouts(const SocketTimeouts&) = delete;
  SocketTimeouts& operator=(const SocketTimeouts&) = delete;
};

// Handshake and keep-alive limits of the sessions connected while it lives.
class SessionLimits {
 public:
  SessionLimits(int32_t handshakeMs, int32_t userTimeoutMs) {
    NC_QdrSession::SetSessionLimitsForTesting(handshakeMs, userTimeoutMs);
  }
  ~SessionLimits() { NC_QdrSession::SetSessionLimitsForTesting(0, 0); }
  SessionLimits(const SessionLimits&) = delete;
  SessionLimits& operator=(const SessionLimits&) = delete;
};

// ---- the page ----

class RecordingBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance, const pp::Var& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.push_back(message.is_string() ? message.AsString() : "<not a string>");
  }
  void Log(PP_Instance, PP_LogLevel, const pp::Var&) override {}

  std::vector<std::string> posts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts_;
  }
  bool Has(const std::string& text) {
    for (const std::string& post : posts()) {
      if (post == text) return true;
    }
    return false;
  }
  // The posts whose text begins with the event's "NC" and "ID".
  std::vector<std::string> EventsOf(int nc, int id) {
    const std::string head = "{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + std::to_string(id) + "\"";
    std::vector<std::string> found;
    for (const std::string& post : posts()) {
      if (post.compare(0, head.size(), head) == 0) found.push_back(post);
    }
    return found;
  }
  bool WaitFor(const std::string& text) {
    return WaitUntil([&] { return Has(text); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

class PageModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new pp::Instance(instance); }
};

// ---- the controller's part ----

// Runs connects and work items as the controller does, and takes the
// sessions' reports down the road the controller takes them: a socket error
// queues the disconnect, a disconnect unregisters the id and drops the session.
class FakeController : public IThreadTarget, public ZA_ZUdazoveRarovuvo {
 public:
  boost::shared_ptr<DA_Dividodo> list;
  QLNaclThreadManager* manager = nullptr;

  int ConnectViaThread(int token) override {
    boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
    if (session) session->ConnectViaThread();
    return 1;
  }
  int SendMsgOfTypeViaThread(int token, int type) override {
    boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
    if (!session) return 0;
    if (type == 42) session->disconnect();
    return 1;
  }
  int SendMsgOfTypeViaThread(int token, int type, const std::string& text) override {
    boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
    if (!session) return 0;
    boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
    values->setTaggedVal(korvath::tagText, text);
    if (type == 1) session->message(values);      // a message: one packet of at most 400 bytes
    if (type == 48) session->jsonMessage(values);  // a JSON message: as long as its text
    return 1;
  }
  int SendMsgOfTypeViaThread(int token, int type, int value) override {
    boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
    if (!session) return 0;
    if (type == 4) session->LockScreen(value > 0);
    return 1;
  }
  int SendMsgOfTypeViaThread(int, int, const TargetParams&) override { return 0; }

  void OnCommandProcessed(int, int) override {}
  void OnDisconnected(int id) override {
    record("disconnected " + std::to_string(id));
    manager->RemoveTokenList(id);
    list->RemoveSession(id);
  }
  void OnSocketError(int id, int error, int extra) override {
    record("socket error " + std::to_string(id) + " " + std::to_string(error) + " " + std::to_string(extra));
    manager->SendMsgOfType(id, 42);
  }
  void OnAnnounceClient(const std::string& address, int token) override {
    record("announce " + address + " " + std::to_string(token));
  }

  std::vector<std::string> reports() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
  }

 private:
  void record(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    reports_.push_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

// The road every session takes: core, page, session list, thread manager with its four
// threads and the stand-in controller (or the `target` given).
class ThreadsRoad : public ::testing::Test {
 protected:
  void StartRoad(const boost::shared_ptr<korvath::CDataObject>& config, IThreadTarget* target = nullptr) {
    korvath::messager::initialize();
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator()));
    ASSERT_TRUE(module_.InternalInit(&browser_));
    instance_.reset(module_.CreateInstance(5));
    messages_.reset(new MessageController(instance_.get(), 5));
    list_ = DA_Dividodo::create(5, korvath::CObject::Null, "");
    ASSERT_TRUE(list_);
    manager_ = new QLNaclThreadManager();
    controller_.list = list_;
    controller_.manager = manager_;
    manager_->Init(pp::InstanceHandle(5), list_, target ? target : &controller_);
    QLNaclThreadFactory::m_pThreadManager = manager_;
  }

  void TearDown() override {
    delete manager_;  // joins the threads
    QLNaclThreadFactory::m_pThreadManager = savedManager_;
    controller_.list.reset();
    list_.reset();
    korvath::core::stop();
  }

  int ReadState(int id) {
    ConnectTokenInfo info;
    return manager_->TokenInfo(id, &info) ? info.m_sessState : -1;
  }

  // True once every thread's load is back to 0.
  bool AllIdle() {
    return WaitUntil([&] {
      for (QLNaclThread* thread : manager_->Threads()) {
        if (manager_->LoadOf(thread) != 0) return false;
      }
      return true;
    });
  }

  RecordingBrowser browser_;
  PageModule module_;
  std::unique_ptr<pp::Instance> instance_;
  std::unique_ptr<MessageController> messages_;
  test_support::KeptSessionCategory keptCategory_;
  boost::shared_ptr<DA_Dividodo> list_;
  QLNaclThreadManager* manager_ = nullptr;
  QLNaclThreadManager* const savedManager_ = QLNaclThreadFactory::m_pThreadManager;  // put back at the end
  FakeController controller_;
};

// The whole direct road: core, page, session list, thread manager with its
// four threads, the stand-in controller, and one student agent.
class DirectRoad : public ThreadsRoad {
 protected:
  void SetUp() override { StartRoad(korvath::CDataObject::create(korvath::CObject::Null, "")); }

  // A new session aimed at the agent, its connect queued.
  boost::shared_ptr<NC_QdrSession> Connect(const std::string& address, int port) {
    boost::shared_ptr<NC_QdrSession> session = list_->CreateNewSession(messages_.get(), false, &controller_);
    session->setTaggedVal(korvath::tagAddress, address);
    if (port != 0) session->setTaggedVal(korvath::tagPort, port);
    manager_->ActivateConnect(static_cast<int>(session->token()));
    return session;
  }

  // Connect, accept the socket and read the announcement.
  boost::shared_ptr<NC_QdrSession> ConnectToAgent() { return ConnectToAgent(agent_); }
  boost::shared_ptr<NC_QdrSession> ConnectToAgent(StudentAgent& agent) {
    boost::shared_ptr<NC_QdrSession> session = Connect("127.0.0.1", agent.port());
    EXPECT_TRUE(agent.Accept());
    EXPECT_EQ(agent.Read(22).size(), 22u);
    const int id = static_cast<int>(session->token());
    EXPECT_TRUE(WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; }));
    return session;
  }

  // The handshake up to Connected.
  boost::shared_ptr<NC_QdrSession> Handshake() { return Handshake(agent_); }
  boost::shared_ptr<NC_QdrSession> Handshake(StudentAgent& agent) {
    boost::shared_ptr<NC_QdrSession> session = ConnectToAgent(agent);
    agent.SendFrame(AcceptPacket(false));
    EXPECT_EQ(agent.ReadCommands(1), std::vector<unsigned>{0x0051});
    agent.SendFrame(AcceptPacket(false));
    EXPECT_EQ(agent.ReadCommands(5), (std::vector<unsigned>{0x0003, 0x004E, 0x00AC, 0x00B7, 0x00B8}));
    EXPECT_TRUE(WaitUntil([&] { return session->status() == korvath::kSessionConnected; }));
    return session;
  }

  StudentAgent agent_;
};

}  // namespace direct_test

#endif  // TESTS_PLUGIN_DIRECT_TEST_SUPPORT_H
