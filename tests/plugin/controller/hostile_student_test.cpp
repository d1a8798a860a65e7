// A hostile student on 127.0.0.1 that sends a megabyte for every text it controls: machine
// and user names, chat line, help request, registration answer, browser report, JSON message.
// Each text reaches the page within its bound, cut between whole characters, as well-formed
// UTF-8; a JSON text over its bound is dropped whole; and the session goes on.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller_fixture.h"
#include "plugin/page/student_text.h"
#include "support/loopback_listener.h"
#include "support/student_peer.h"
#include "support/utf8_check.h"

namespace controller_test {
namespace {

using student_peer::Bytes;
using student_peer::Le16;
using student_peer::PutU16;
using student_peer::PutU32;

// What a packet may hold, once rebuilt from its pieces: the console keeps at most 1 MiB.
const size_t kPacketMax = 1u << 20;

// A student agent that answers the console's login with whatever packets the test chose,
// and records what the console sends.
class HostileStudent {
 public:
  explicit HostileStudent(std::vector<Bytes> loginAnswer) : loginAnswer_(std::move(loginAnswer)) {
    listen_ = ListenOnLoopback(0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileStudent() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) close(listen_);
    if (connection_ >= 0) close(connection_);
  }
  HostileStudent(const HostileStudent&) = delete;
  HostileStudent& operator=(const HostileStudent&) = delete;

  int port() const { return port_; }

  // One packet, as one frame when it fits in one, else in pieces (0x9A) of 2000 bytes.
  bool Send(const Bytes& packet) {
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (packet.size() <= 2000) return SendFrame(packet);
    const uint32_t id = ++fragmentId_;
    for (size_t at = 0; at < packet.size(); at += 2000) {
      const Bytes piece = packet.substr(at, 2000);
      Bytes fragment(11, '\0');
      PutU16(fragment, 0, 0x009A);
      PutU32(fragment, 2, static_cast<uint32_t>(packet.size()));
      PutU32(fragment, 6, id);
      fragment[10] = at + piece.size() < packet.size() ? 1 : 0;
      if (!SendFrame(fragment + piece)) return false;
    }
    return true;
  }

  bool WaitForPacket(const std::function<bool(const Bytes&)>& match) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      for (const Bytes& packet : packets_) {
        if (match(packet)) return true;
      }
      return false;
    });
  }

 private:
  // With sendMutex_ held.
  bool SendFrame(const Bytes& packet) {
    const Bytes frame = student_peer::Frame(packet);
    for (size_t sent = 0; sent < frame.size();) {
      const ssize_t put = ::send(connection_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }

  void Serve() {
    Bytes received;
    bool announced = false;
    while (!stop_) {
      const int fd = connection_ >= 0 ? connection_ : listen_;
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      if (connection_ < 0) {
        std::lock_guard<std::mutex> guard(sendMutex_);
        connection_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char buffer[65536];
      const ssize_t got = recv(connection_, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      received.append(buffer, static_cast<size_t>(got));
      if (!announced) {
        if (received.size() < 22) continue;
        received.erase(0, 22);  // the console's announcement
        announced = true;
        Send(student_peer::AcceptPacket());
      }
      while (received.size() >= 2 && received.size() >= 2 + student_peer::U16(received, 0)) {
        const Bytes packet = received.substr(2, student_peer::U16(received, 0));
        received.erase(0, 2 + packet.size());
        if (student_peer::U16(packet, 0) == 0x0051) {  // the login
          for (const Bytes& answer : loginAnswer_) Send(answer);
          Send(student_peer::AcceptPacket());
        }
        std::lock_guard<std::mutex> guard(mutex_);
        packets_.push_back(packet);
        changed_.notify_all();
      }
    }
  }

  const std::vector<Bytes> loginAnswer_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex sendMutex_;  // guards connection_ for sending, and fragmentId_
  int connection_ = -1;
  uint32_t fragmentId_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> packets_;
};

// A text of `n` bytes or a little less made of `unit` over and over.
Bytes Repeated(const Bytes& unit, size_t n) {
  Bytes text;
  text.reserve(n);
  while (text.size() + unit.size() <= n) text += unit;
  return text;
}

// The text the page must get: `characters` (as UTF-8, in order, over and over) as long as
// the next one fits within `bound`.
std::string LongestStart(const std::vector<std::string>& characters, size_t bound) {
  std::string text;
  for (size_t i = 0;; ++i) {
    const std::string& next = characters[i % characters.size()];
    if (text.size() + next.size() > bound) return text;
    text += next;
  }
}

// CP936 text (two Chinese characters, then a letter) and what it becomes in UTF-8: seven
// bytes for five, so that no bound falls between whole repeats.
const Bytes kCp936Unit = "\xC4\xE3\xC4\xE3" "a";
const std::vector<std::string> kCp936AsUtf8 = {"\xE4\xBD\xA0", "\xE4\xBD\xA0", "a"};
// Text taken as it comes: an emoji, a byte that is no UTF-8 (U+FFFD on the page), a slash
// and a control character (escaped in the event).
const Bytes kRawUnit = "\xF0\x9F\x98\x80" "\xFF" "/\x01";
const std::vector<std::string> kRawAsUtf8 = {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "/", "\x01"};

Bytes NameResponse(const Bytes& name) { return Le16(0x0002) + name + Bytes(24, '\0'); }

Bytes Config(const Bytes& userName) {
  return Le16(0x0052) + Le16(0) + "Client" + '\0' + "CurrentUserName=" + userName + '\0' + '\0';
}

// A help request (0x4A): the name in a 32-byte field, the message, two zero bytes.
Bytes HelpRequest(const Bytes& name, const Bytes& message) {
  Bytes packet = Le16(0x004A) + Bytes(32, '\0');
  packet.replace(2, name.size(), name);
  return packet + message + Bytes(2, '\0');
}

// A registration answer (0xA2) with the user name (0x200), first and last name, class name
// and student id (0x00F), in that order.
Bytes Registration(const std::vector<Bytes>& fields) {
  Bytes packet;
  PutU16(packet, 0, 0x00A2);
  PutU32(packet, 2, 0x20F);
  PutU16(packet, 6, 1);
  for (const Bytes& field : fields) packet += field + '\0';
  return packet + '\0';
}

// The web plug-in's report (0x96): its header, then a "dssd" block of the command id, the
// window, the address and the title.
Bytes BrowserReport(const Bytes& url, const Bytes& title) {
  Bytes block("dssd", 5);
  for (uint32_t v : {0u, 4u, 7u}) PutU32(block, block.size(), v);
  PutU32(block, block.size(), static_cast<uint32_t>(url.size() + 1));
  block += url + '\0';
  PutU32(block, block.size(), static_cast<uint32_t>(title.size() + 1));
  block += title + '\0';
  for (uint32_t v : {4u, 0u, 0u}) PutU32(block, block.size(), v);
  Bytes packet(28, '\0');
  PutU16(packet, 0, 0x0096);
  PutU32(packet, 2, 2);  // the web plug-in
  PutU32(packet, 6, 3);
  PutU32(packet, 10, 1);
  PutU32(packet, 18, static_cast<uint32_t>(block.size()));
  PutU16(packet, 26, static_cast<unsigned>(block.size() & 0xFFFF));
  return packet + block + '\0';
}

Bytes JsonMessage(const Bytes& text) { return Le16(0x00EB) + Le16(0) + text + '\0'; }

// A JSON object of exactly `n` bytes: {"a":"xx...x"}.
Bytes JsonOfSize(size_t n) { return "{\"a\":\"" + Bytes(n - 8, 'x') + "\"}"; }

class HostileStudentTest : public ControllerTest {
 protected:
  // The event's text field: within `bound`, well-formed, and exactly `expected`.
  void ExpectField(const Event& event, const char* name, size_t bound, const std::string& expected) {
    ASSERT_TRUE(event.value["Data"].isObject()) << event.text.substr(0, 200);
    const std::string value = event.value["Data"][name].asString();
    EXPECT_LE(value.size(), bound) << "NC " << event.nc << " " << name;
    EXPECT_TRUE(utf8_check::WellFormed(value)) << "NC " << event.nc << " " << name;
    EXPECT_EQ(value, expected) << "NC " << event.nc << " " << name;
  }

  bool WaitForEventOf(int session, int nc, Event* found, size_t from) {
    return browser_.WaitForEvent([&](const Event& e) { return e.nc == nc && e.id == session; }, found, from);
  }
};

TEST_F(HostileStudentTest, EveryTextItSendsReachesThePageWithinItsBound) {
  const Bytes huge = Repeated(kCp936Unit, kPacketMax - 64);
  HostileStudent student({NameResponse(huge), Config(huge)});
  Start();
  const size_t start = browser_.posts().size();
  Send("connectClient:127.0.0.1:" + std::to_string(student.port()));
  Event connected;
  ASSERT_TRUE(browser_.WaitForNc(4, &connected, start));
  const int session = connected.id;
  ExpectField(connected, "Name", kStudentNameMaxBytes, LongestStart(kCp936AsUtf8, kStudentNameMaxBytes));
  ExpectField(connected, "UserName", kStudentNameMaxBytes, LongestStart(kCp936AsUtf8, kStudentNameMaxBytes));

  Send("createChat:0:lesson");
  Event chat;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat, start));
  Send("inviteToChat:" + std::to_string(chat.id) + ":" + std::to_string(session));
  ASSERT_TRUE(student.WaitForPacket([](const Bytes& p) {
    return student_peer::StartsWith(p, Le16(0x0082)) && (student_peer::U32(p, 6) & 0xFF) == 1;
  }));

  const size_t from = browser_.posts().size();
  const Bytes fifth = Repeated(kCp936Unit, kPacketMax / 5 - 64);
  const Bytes raw = Repeated(kRawUnit, kPacketMax - 128);
  for (const Bytes& packet : {
           student_peer::ChatPacket(4, "Alice", huge),
           HelpRequest("Alice", huge),
           Registration({fifth, fifth, fifth, fifth, fifth}),
           BrowserReport(raw, "title"),
           BrowserReport("http://example.test/", raw),
           JsonMessage(JsonOfSize(kPacketMax - 64)),
           JsonMessage(JsonOfSize(kStudentJsonMaxBytes + 1)),
           JsonMessage(JsonOfSize(kStudentJsonMaxBytes)),
           student_peer::ChatPacket(4, "Alice", "still here"),
       }) {
    ASSERT_TRUE(student.Send(packet));
  }

  const std::string text = LongestStart(kCp936AsUtf8, kStudentTextMaxBytes);
  const std::string name = LongestStart(kCp936AsUtf8, kStudentNameMaxBytes);
  Event line, help, registration, json;
  ASSERT_TRUE(WaitForEventOf(session, 23, &line, from));
  ExpectField(line, "Msg", kStudentTextMaxBytes, text);
  ExpectField(line, "Name", kStudentNameMaxBytes, "Alice");
  ASSERT_TRUE(WaitForEventOf(session, 80, &help, from));
  ExpectField(help, "Message", kStudentTextMaxBytes, text);
  ExpectField(help, "Name", kStudentNameMaxBytes, "Alice");
  ASSERT_TRUE(WaitForEventOf(session, 8, &registration, from));
  for (const char* field : {"userName", "firstName", "lastName", "className", "studentID"}) {
    ExpectField(registration, field, kStudentNameMaxBytes, name);
  }

  // The last line says that every packet before it was handled, and that the session goes on.
  ASSERT_TRUE(browser_.WaitForEvent(
      [&](const Event& e) { return e.nc == 23 && e.id == session && e.value["Data"]["Msg"] == "still here"; },
      nullptr, from));
  std::vector<Event> reports, messages;
  for (const std::string& post : browser_.posts()) {
    const Event event = ParseEvent(post);
    if (event.id != session) continue;
    EXPECT_NE(event.nc, 100) << "the session ended: " << post;
    if (event.nc == 71) reports.push_back(event);
    if (event.nc == 235) messages.push_back(event);
  }
  ASSERT_EQ(reports.size(), 2u);
  const std::string rawCut = LongestStart(kRawAsUtf8, kStudentTextMaxBytes);
  ExpectField(reports[0], "URL", kStudentTextMaxBytes, rawCut);
  ExpectField(reports[0], "Title", kStudentTextMaxBytes, "title");
  ExpectField(reports[1], "URL", kStudentTextMaxBytes, "http://example.test/");
  ExpectField(reports[1], "Title", kStudentTextMaxBytes, rawCut);
  // Only the JSON text within its bound is posted, whole; the two longer ones are dropped.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value["Data"]["a"].asString(), Bytes(kStudentJsonMaxBytes - 8, 'x'));
  size_t warned = 0;
  for (const std::string& log : browser_.logs()) warned += log.find("a JSON message of") != std::string::npos;
  EXPECT_EQ(warned, 2u);
}

}  // namespace
}  // namespace controller_test
