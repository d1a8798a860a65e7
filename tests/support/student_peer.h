#ifndef TESTS_SUPPORT_STUDENT_PEER_H
#define TESTS_SUPPORT_STUDENT_PEER_H

// A student agent for tests, written from the protocol on plain POSIX sockets: it listens
// on 127.0.0.1, takes the console's 22-byte caller announcement, opens the handshake with an
// accept packet, answers the login with a second accept (or a reject), and records every
// frame the console sends (16-bit little-endian length, then the packet). Every wait has a
// limit; the peer's thread stops when the peer goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/loopback_listener.h"
#include "support/wait_until.h"

namespace student_peer {

typedef std::string Bytes;

inline void PutU16(Bytes& bytes, size_t at, unsigned value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void PutU32(Bytes& bytes, size_t at, uint32_t value) {
  PutU16(bytes, at, value & 0xFFFF);
  PutU16(bytes, at + 2, value >> 16);
}

inline unsigned U16(const Bytes& bytes, size_t at) {
  if (bytes.size() < at + 2) return 0xFFFFFFFFu;
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline uint32_t U32(const Bytes& bytes, size_t at) {
  if (bytes.size() < at + 4) return 0xFFFFFFFFu;
  return U16(bytes, at) | (static_cast<uint32_t>(U16(bytes, at + 2)) << 16);
}

// The agent's accept (opcode 0x04), 28 bytes: version 201, serial, three buffers, the
// await flag, the scrambler seed.
inline Bytes AcceptPacket(bool awaitAccept = false) {
  Bytes p(28, '\0');
  PutU16(p, 0, 0x0004);
  PutU16(p, 2, 201);
  const char serial[] = "SN-TEST";
  for (size_t i = 0; i + 1 < sizeof(serial); ++i) p[4 + i] = serial[i];
  PutU16(p, 14, 3);
  PutU16(p, 16, awaitAccept ? 1 : 0);
  PutU16(p, 26, 0x1234);
  return p;
}

// The agent's reject (opcode 0x06): the reason and a text.
inline Bytes RejectPacket(unsigned reason) {
  Bytes p(23, '\0');
  PutU16(p, 0, 0x0006);
  PutU16(p, 2, reason);
  const char text[] = "NC-no";
  for (size_t i = 0; i + 1 < sizeof(text); ++i) p[4 + i] = text[i];
  return p;
}

// The agent's name response (opcode 0x02): the client name at offset 2.
inline Bytes NameResponsePacket(const std::string& name) {
  Bytes p(26, '\0');
  PutU16(p, 0, 0x0002);
  for (size_t i = 0; i < name.size() && i < 15; ++i) p[2 + i] = name[i];
  return p;
}

// The agent's configuration (opcode 0x52): a "Client" section with the logged-on user.
inline Bytes ConfigPacket(const std::string& userName) {
  Bytes p(4, '\0');
  PutU16(p, 0, 0x0052);
  p += "Client";
  p += '\0';
  p += "CurrentUserName=" + userName;
  p += '\0';
  p += '\0';
  return p;
}

inline Bytes Le16(unsigned value) {
  Bytes bytes;
  PutU16(bytes, 0, value);
  return bytes;
}

// A chat packet (opcode 0x82): chat id 1 (every chat of the console travels with it), the
// subtype, the sender's name and, for a line, its text.
inline Bytes ChatPacket(uint32_t subtype, const std::string& name, const std::string& text = "") {
  Bytes packet(26, '\0');
  PutU16(packet, 0, 0x0082);
  PutU32(packet, 2, 1);
  PutU32(packet, 6, subtype);
  packet.replace(10, name.size(), name);
  return packet + text + '\0';
}

// A help request (opcode 0x4A): a 32-byte name field, the message, two zero bytes.
inline Bytes HelpRequestPacket(const std::string& message) {
  Bytes p(34, '\0');
  PutU16(p, 0, 0x004A);
  return p + message + std::string(2, '\0');
}

inline Bytes Frame(const Bytes& packet) {
  Bytes frame;
  PutU16(frame, 0, static_cast<unsigned>(packet.size()));
  return frame + packet;
}

inline bool StartsWith(const Bytes& bytes, const Bytes& prefix) { return bytes.compare(0, prefix.size(), prefix) == 0; }

inline bool Contains(const Bytes& bytes, const std::string& part) { return bytes.find(part) != Bytes::npos; }

class StudentPeer {
 public:
  enum class Answer { kAccept, kReject };

  static constexpr int kWaitMs = test_support::kGenerousWaitMs;

  explicit StudentPeer(Answer answer = Answer::kAccept, unsigned rejectReason = 2)
      : answer_(answer), rejectReason_(rejectReason) {
    listen_ = ListenOnLoopback(0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }

  ~StudentPeer() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) close(listen_);
    CloseConnection();
  }

  StudentPeer(const StudentPeer&) = delete;
  StudentPeer& operator=(const StudentPeer&) = delete;

  uint16_t port() const { return static_cast<uint16_t>(port_); }

  // The machine name of the name response and the user name of a configuration packet
  // (none when empty) that answer the next login, as the agent's bytes.
  void SetNames(const Bytes& machineName, const Bytes& userName) {
    std::lock_guard<std::mutex> guard(mutex_);
    machineName_ = machineName;
    userName_ = userName;
  }

  // Waits until a recorded packet satisfies `match`; true when one did in time.
  bool WaitForPacket(const std::function<bool(const Bytes&)>& match, int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      for (const Bytes& packet : packets_) {
        if (match(packet)) return true;
      }
      return false;
    });
  }

  // Waits until a packet recorded at index `from` or later satisfies `match`; its index, or
  // -1 when none did in time.
  int WaitForPacketFrom(size_t from, const std::function<bool(const Bytes&)>& match, int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      for (size_t i = from; i < packets_.size(); ++i) {
        if (match(packets_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  bool WaitForPacketStartingWith(const Bytes& prefix, int waitMs = kWaitMs) {
    return WaitForPacket([&](const Bytes& packet) { return StartsWith(packet, prefix); }, waitMs);
  }

  // Waits until the connection has ended.
  bool WaitForClose(int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return closed_; });
  }

  bool WaitForAnnouncement(int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return announcement_.size() == 22; });
  }

  Bytes announcement() {
    std::lock_guard<std::mutex> guard(mutex_);
    return announcement_;
  }

  std::vector<Bytes> packets() {
    std::lock_guard<std::mutex> guard(mutex_);
    return packets_;
  }

  int connections() {
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_;
  }

  // Sends one packet as a frame on the current connection.
  bool Send(const Bytes& packet) {
    std::lock_guard<std::mutex> guard(sendMutex_);
    return SendAll(Frame(packet));
  }

  // Ends the connection from the agent's side.
  void Hangup() {
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
  }

 private:
  void Serve() {
    while (!stop_) {
      if (connection_ < 0) {
        pollfd entry{listen_, POLLIN, 0};
        if (poll(&entry, 1, 20) != 1) continue;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
          std::lock_guard<std::mutex> guard(sendMutex_);
          connection_ = fd;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        ++connections_;
        received_.clear();
        announcement_.clear();
        closed_ = false;
        changed_.notify_all();
        continue;
      }
      pollfd entry{connection_, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      char buffer[4096];
      const ssize_t got = recv(connection_, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        std::lock_guard<std::mutex> sendGuard(sendMutex_);
        CloseConnection();
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        changed_.notify_all();
        continue;
      }
      received_.append(buffer, static_cast<size_t>(got));
      Consume();
    }
  }

  // Takes the announcement and then whole frames off what was received.
  void Consume() {
    bool announced = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (announcement_.size() < 22) {
        const size_t take = std::min<size_t>(22 - announcement_.size(), received_.size());
        announcement_.append(received_, 0, take);
        received_.erase(0, take);
        announced = announcement_.size() == 22;
        if (announced) changed_.notify_all();
      }
    }
    if (announced) Send(AcceptPacket());
    while (received_.size() >= 2) {
      const size_t length = U16(received_, 0);
      if (received_.size() < 2 + length) break;
      const Bytes packet = received_.substr(2, length);
      received_.erase(0, 2 + length);
      Reply(packet);
      std::lock_guard<std::mutex> guard(mutex_);
      packets_.push_back(packet);
      changed_.notify_all();
    }
  }

  void Reply(const Bytes& packet) {
    if (U16(packet, 0) != 0x0051) return;  // only the login is answered
    if (answer_ == Answer::kReject) {
      Send(RejectPacket(rejectReason_));
    } else {
      Bytes machineName, userName;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        machineName = machineName_;
        userName = userName_;
      }
      Send(NameResponsePacket(machineName));
      if (!userName.empty()) Send(ConfigPacket(userName));
      Send(AcceptPacket());
    }
  }

  // With sendMutex_ held.
  bool SendAll(const Bytes& bytes) {
    size_t sent = 0;
    while (connection_ >= 0 && sent < bytes.size()) {
      const ssize_t put = send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return sent == bytes.size();
  }

  void CloseConnection() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }

  const Answer answer_;
  const unsigned rejectReason_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex sendMutex_;  // guards connection_ against Send and Hangup
  int connection_ = -1;
  Bytes received_;  // the serving thread's only

  std::mutex mutex_;
  std::condition_variable changed_;
  Bytes announcement_;
  std::vector<Bytes> packets_;
  Bytes machineName_ = "pupil-pc";
  Bytes userName_;
  int connections_ = 0;
  bool closed_ = false;
};

}  // namespace student_peer

#endif  // TESTS_SUPPORT_STUDENT_PEER_H
