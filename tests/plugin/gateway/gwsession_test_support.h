#ifndef TESTS_PLUGIN_GWSESSION_TEST_SUPPORT_H
#define TESTS_PLUGIN_GWSESSION_TEST_SUPPORT_H

// Test support for the gateway transport: a classroom gateway written from
// the wire description on plain POSIX sockets (127.0.0.1 only) that reads the
// console's POST requests and VI_ZARA frames and answers with scripted
// replies; frames towards the console built by Python (the shared yEnc
// oracle, zlib.crc32); the console's frames decoded by the same oracle and
// checked with zlib's CRC-32; and the whole road (core, page, session list,
// four connection threads, a stand-in controller).

#include <zlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/tags.h"
#include "plugin/gateway/NC_QDRGatewaySession.h"
#include "plugin/direct/direct_test_support.h"
#include "plugin/gateway/gateway_messages.h"
#include "support/python_oracle.h"
#include "support/loopback_listener.h"

namespace gw_test {

using direct_test::Bytes;
using direct_test::kWaitMs;
using direct_test::WaitUntil;

inline std::string Event(int nc, int id, const std::string& rest) {
  return "{\"NC\":\"" + std::to_string(nc) + "\",\"ID\":\"" + std::to_string(id) + "\"" + rest + "}";
}

using oracle::fromHex;

// ---- what the gateway reads ----

// One message read off the wire: the lines of its header (the first is the
// request line or "VI_ZARA") and its body.
struct WireMessage {
  bool ok = false;
  std::string raw;
  std::vector<std::string> header;
  std::string body;

  const std::string& first() const {
    static const std::string none;
    return header.empty() ? none : header[0];
  }
  // The body's KEY=value lines in order, each split at its first '='.
  std::vector<std::pair<std::string, std::string>> Pairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = 0;
    while (at < body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(at, end - at);
      const size_t eq = line.find('=');
      pairs.push_back(eq == std::string::npos ? std::make_pair(line, std::string("<no '='>"))
                                              : std::make_pair(line.substr(0, eq), line.substr(eq + 1)));
      at = end + 1;
    }
    return pairs;
  }
  std::string Value(const std::string& key) const {
    for (const auto& pair : Pairs()) {
      if (pair.first == key) return pair.second;
    }
    return "<absent>";
  }
};

// A decoded VI_ZARA frame sent by the console.
struct SentFrame {
  bool ok = false;
  uint32_t cid = 0;
  uint32_t seq = 0;
  uint32_t crc = 0;
  int len = -1;
  Bytes packet;
  unsigned Command() const { return packet.size() >= 2 ? direct_test::U16(packet, 0) : 0xFFFFu; }
};

// The complement of the usual CRC-32, as the frames carry it.
inline uint32_t WireCrc(const Bytes& packet) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(packet.data()), static_cast<uInt>(packet.size()))) ^
         0xFFFFFFFFu;
}

// Reads the frame's lines in the order the console writes them; ok only when
// every line is where it belongs, the data decodes to LEN bytes and the CRC
// matches zlib's.
inline SentFrame DecodeSentFrame(const WireMessage& message) {
  SentFrame frame;
  if (!message.ok || message.first() != "VI_ZARA") return frame;
  const auto pairs = message.Pairs();
  if (pairs.size() != 5 || pairs[0].first != "CID" || pairs[1].first != "SEQ" || pairs[2].first != "CRC" ||
      pairs[3].first != "LEN" || pairs[4].first != "DATA") {
    return frame;
  }
  frame.cid = static_cast<uint32_t>(std::stoul(pairs[0].second));
  frame.seq = static_cast<uint32_t>(std::stoul(pairs[1].second));
  frame.crc = static_cast<uint32_t>(std::stoul(pairs[2].second));
  frame.len = std::stoi(pairs[3].second);
  const std::vector<std::string> packets = oracle::ydecode({pairs[4].second});
  if (packets.size() != 1) return frame;
  frame.packet = packets[0];
  frame.ok = static_cast<int>(frame.packet.size()) == frame.len && WireCrc(frame.packet) == frame.crc &&
             message.body.back() == '\n';
  return frame;
}

// ---- what the gateway sends ----

// Replies and frames written by hand, as the gateway writes them.
using gateway_test::Frame;
using gateway_test::Reply;

// How Python is to spoil a frame it builds.
struct FrameSpec {
  Bytes packet;
  int cid = 12;
  int crcDelta = 0;  // added to the true checksum
  int lenDelta = 0;  // added to the true length
  bool withData = true;
  std::string extra;  // lines put before DATA
};

// Whole VI_ZARA messages as the gateway writes them, built by Python: the
// shared yEnc, the checksum from zlib.crc32, LF line ends, DATA last.
inline std::vector<std::string> PythonFrames(const std::vector<FrameSpec>& specs) {
  std::string params = "specs = [";
  std::vector<std::string> packets;
  for (const FrameSpec& spec : specs) {
    packets.push_back(spec.packet);
    params += "(" + std::to_string(spec.cid) + "," + std::to_string(spec.crcDelta) + "," +
              std::to_string(spec.lenDelta) + "," + (spec.withData ? "True" : "False") + ",bytes.fromhex('" +
              oracle::toHex(spec.extra) + "')),";
  }
  params += "]\n";
  const std::string script = std::string(oracle::kReadPieces) + params +
                             "import zlib, binascii\n" + oracle::kYencDefinition +
                             "for p, (cid, dcrc, dlen, data, extra) in zip(pieces, specs):\n"
                             "    crc = ((zlib.crc32(p) ^ 0xFFFFFFFF) + dcrc) % (1 << 32)\n"
                             "    body = b'LEN=%d\\nCID=%d\\nSEQ=5\\nCRC=%d\\n' % (len(p) + dlen, cid, crc) + extra\n"
                             "    if data:\n"
                             "        body += b'DATA=' + yenc(p) + b'\\n'\n"
                             "    msg = b'VI_ZARA\\nContent-Length: %d\\n\\n' % len(body) + body\n"
                             "    print(binascii.hexlify(msg).decode())\n";
  std::vector<std::string> frames;
  for (const std::string& hex : oracle::runPython(script, oracle::packPieces(packets))) frames.push_back(fromHex(hex));
  return frames;
}

inline std::string PythonFrame(const Bytes& packet) {
  FrameSpec spec;
  spec.packet = packet;
  std::vector<std::string> frames = PythonFrames({spec});
  return frames.size() == 1 ? frames[0] : std::string();
}

// The security key the gateway expects for a password: Python's MD5, laid out
// four characters for every three bytes from the alphabet A-Z a-z 0-9 ( ),
// a missing byte counting as 0, no padding.
inline std::string PythonSecurityKey(const std::string& password) {
  std::vector<std::string> lines = oracle::runPython(
      "import sys, hashlib\n"
      "alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()'\n"
      "d = hashlib.md5(open(sys.argv[1], 'rb').read()).digest()\n"
      "out = ''\n"
      "for i in range(0, len(d), 3):\n"
      "    g = d[i:i + 3] + bytes(3 - len(d[i:i + 3]))\n"
      "    n = (g[0] << 16) | (g[1] << 8) | g[2]\n"
      "    out += ''.join(alphabet[(n >> s) & 63] for s in (18, 12, 6, 0))\n"
      "print(out)\n",
      password);
  return lines.size() == 1 ? lines[0] : std::string();
}

// ---- the gateway ----

class FakeGateway {
 public:
  // Listens on 127.0.0.1 at `port`, or at a free port when 0.
  explicit FakeGateway(int port = 0) {
    listen_ = ListenOnLoopback(port, &port_, 4);
  }
  ~FakeGateway() {
    Close();
    if (listen_ >= 0) close(listen_);
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }

  bool Accept() {
    Close();
    pollfd entry{listen_, POLLIN, 0};
    if (poll(&entry, 1, kWaitMs) != 1) return false;
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    pending_.clear();
    return conn_ >= 0;
  }

  // True when a connection is waiting to be accepted within `ms`.
  bool Knocked(int ms) {
    pollfd entry{listen_, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
  }

  // The next whole message: a header ended by a blank line (LF LF or CR LF CR
  // LF), its "Content-Length: " and that many body bytes.
  WireMessage ReadMessage() {
    WireMessage message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    size_t bodyStart = std::string::npos;
    for (;;) {
      const size_t lf = pending_.find("\n\n");
      const size_t crlf = pending_.find("\r\n\r\n");
      if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) bodyStart = lf + 2;
      if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) bodyStart = crlf + 4;
      if (bodyStart != std::string::npos) break;
      if (!Fill(deadline)) return message;
    }
    const std::string head = pending_.substr(0, bodyStart);
    size_t at = 0;
    while (at < head.size()) {
      size_t end = head.find('\n', at);
      std::string line = head.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) message.header.push_back(line);
      at = end + 1;
    }
    size_t length = 0;
    bool counted = false;
    for (const std::string& line : message.header) {
      if (line.compare(0, 16, "Content-Length: ") == 0) {
        length = std::stoul(line.substr(16));
        counted = true;
      }
    }
    if (!counted) return message;
    while (pending_.size() < bodyStart + length) {
      if (!Fill(deadline)) return message;
    }
    message.raw = pending_.substr(0, bodyStart + length);
    message.body = pending_.substr(bodyStart, length);
    pending_.erase(0, bodyStart + length);
    message.ok = true;
    return message;
  }

  // True once the console has closed the connection (what it sent before is skipped).
  bool PeerClosed() { return direct_test::EndOfStream(conn_); }

  // True when nothing arrives within `ms`.
  bool Quiet(int ms) {
    if (!pending_.empty()) return false;
    pollfd entry{conn_, POLLIN, 0};
    return poll(&entry, 1, ms) == 0;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }
  bool SendReply(const std::string& body) { return Send(Reply(body)); }

  void Close() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }

  // True once the console has closed the connection.
  bool SeesClose() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{conn_, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      char chunk[4096];
      const ssize_t got = recv(conn_, chunk, sizeof(chunk), 0);
      if (got <= 0) return true;
      pending_.append(chunk, static_cast<size_t>(got));
    }
    return false;
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{conn_, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      char chunk[4096];
      const ssize_t got = recv(conn_, chunk, sizeof(chunk), 0);
      if (got <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(got));
      return true;
    }
    return false;
  }

  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::string pending_;
};

// The whole road with one gateway.
class GatewayRoad : public direct_test::ThreadsRoad {
 protected:
  static const char* password() { return "s3cret"; }

  void SetUp() override {
    boost::shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
    config->setTaggedVal(korvath::tagOperatorName, std::string("Ms Lind"));
    config->setTaggedVal(korvath::tagHostname, std::string("teacher-pc"));
    StartRoad(config);
    boost::shared_ptr<korvath::CDataObject> names = korvath::CDataObject::create(korvath::CObject::Null, "");
    names->setTaggedVal(korvath::tagControlName, std::string("Console-3"));
    ASSERT_TRUE(korvath::core::update(names));
  }

  // A new gateway session aimed at the fake gateway, with the password set.
  boost::shared_ptr<NC_QdrGatewaySession> NewSession(const std::string& gateway = "127.0.0.1", int port = -1) {
    boost::shared_ptr<NC_QdrGatewaySession> session =
        boost::dynamic_pointer_cast<NC_QdrGatewaySession>(list_->CreateNewSession(messages_.get(), true, &controller_));
    if (!session) return session;
    session->setTaggedVal(korvath::tagGateway, gateway);
    session->setTaggedVal(korvath::tagPort, port < 0 ? gateway_.port() : port);
    session->setTaggedVal(korvath::tagPassword, std::string(password()));
    return session;
  }

  static int Id(const boost::shared_ptr<NC_QdrGatewaySession>& session) { return static_cast<int>(session->token()); }

  // The session's reads are running.
  bool Reading(int id) {
    return WaitUntil([&] { return ReadState(id) == QLNaclThreadManager::kReadRunning; });
  }

  // The header every request carries, for the gateway at `gateway` and a body of `length` bytes.
  static std::vector<std::string> RequestHeader(const std::string& gateway, size_t length) {
    char field[16];
    std::snprintf(field, sizeof(field), "%5zu", length);
    return {"POST http://" + gateway + "/fakeurl.htm HTTP/1.1", "User-Agent: Quillane Manager/1.3",
            "Content-Type: application/x-www-form-urlencoded", std::string("Content-Length: ") + field,
            "Connection: Keep-Alive"};
  }

  FakeGateway gateway_;
};

}  // namespace gw_test

#endif  // TESTS_PLUGIN_GWSESSION_TEST_SUPPORT_H
