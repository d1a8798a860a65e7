#ifndef BENCH_WEB_PAGE_CLIENT_H
#define BENCH_WEB_PAGE_CLIENT_H

// A console page for benchmarks of the console over the web: a WebSocket client on
// a plain socket, written from the WebSocket protocol. It signs in as a program that
// holds the printed token does (Authorization: Bearer, with the Origin of the console's
// page), sends command texts as masked text frames (as a browser does), and reads the
// host's messages on a thread of its own: as fast as it can, at a set rate, or not at
// all for a while.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <json/json.h>

#include "bench/engine_process.h"

namespace bench {

class WebPage {
 public:
  WebPage() = default;
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;
  ~WebPage() { Close(); }

  // Opens /ws of the console on 127.0.0.1:`port` with its token; `receive_buffer`
  // (when above 0) becomes the socket's receive buffer, set before the connect. The
  // reader starts at once, at full speed.
  bool Open(uint16_t port, const std::string& token, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    // Commands are small and must not wait for the answer to the previous segment.
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fail();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: YmVuY2ggcGFnZSBrZXkhIQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Authorization: Bearer " + token +
                                "\r\nOrigin: http://" + host + "\r\n\r\n";
    if (!SendAll(upgrade)) return Fail();
    // The answer's header; whatever follows it is the first frames.
    std::string answer;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    size_t end = std::string::npos;
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
      if (answer.size() > 16384 || Clock::now() > deadline) return Fail();
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 100) < 0) return Fail();
      if (!(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
      if (got <= 0) return Fail();
      answer.append(chunk, static_cast<size_t>(got));
    }
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0) return Fail();
    buffer_.assign(answer.begin() + static_cast<std::ptrdiff_t>(end + 4), answer.end());
    buffer_.resize(std::max<size_t>(buffer_.size(), kBufferSize));
    filled_ = answer.size() - (end + 4);
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  // Ends the reader and the connection (without a close handshake: the host drops
  // a page whose connection goes).
  void Close() {
    stopping_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // One command text, as one masked text frame.
  bool Send(const std::string& text) {
    std::string frame;
    frame += static_cast<char>(0x81);
    AppendLength(frame, text.size(), true);
    std::lock_guard<std::mutex> guard(write_);
    const uint32_t key = NextMask();
    char mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
    frame.append(mask, 4);
    const size_t at = frame.size();
    frame += text;
    for (size_t i = 0; i < text.size(); ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
    return SendAll(frame);
  }

  // Bytes as they are (frames the caller made), on the socket; false once it failed.
  bool SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(write_);
    return SendAll(bytes);
  }

  // Called for every message on the reader thread: an event with its code and id (a
  // picture, which comes as a binary message, with its bytes), or a message of the host's
  // own with `nc` -1; with its arrival time.
  std::function<void(int nc, int id, std::string_view text, Clock::time_point at)> on_message;

  // Reads at most this many bytes a second from now on (0: as fast as it can).
  void SetReadRate(double bytes_per_second) {
    std::lock_guard<std::mutex> guard(mutex_);
    rate_ = bytes_per_second;
    rate_since_ = Clock::now();
    rate_bytes_ = 0;
  }
  // While paused the page reads nothing, as a page whose tab is frozen.
  void Pause(bool paused) { paused_ = paused; }

  // Ids in the order "connectClient" created them (NC 1).
  std::vector<int> Created() {
    std::lock_guard<std::mutex> guard(mutex_);
    return created_;
  }
  long long Count(int nc) {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_[nc];
  }
  Clock::time_point last(int nc) {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_[nc];
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The snapshot has been read: {"Host":"ready"} came.
  bool Ready() { return ready_.load(); }
  long long BytesRead() const { return bytes_read_.load(); }
  // The code of the host's close frame, or 0 while none came.
  int CloseCode() const { return close_code_.load(); }
  // The connection ended (a close, a failure, or the host going).
  bool Ended() const { return ended_.load(); }

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  // A message larger than this is taken for a broken stream: no event comes near it.
  static constexpr uint64_t kLargestMessage = 64u << 20;

  bool Fail() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }

  bool SendAll(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t put = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return false;
      at += static_cast<size_t>(put);
    }
    return true;
  }

  static void AppendLength(std::string& frame, uint64_t length, bool masked) {
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    if (length < 126) {
      frame += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length < 65536) {
      frame += static_cast<char>(mask_bit | 126);
      frame += static_cast<char>(length >> 8);
      frame += static_cast<char>(length & 0xFF);
    } else {
      frame += static_cast<char>(mask_bit | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    }
  }

  // Masks need not be secret here, only different (xorshift); under write_.
  uint32_t NextMask() {
    mask_state_ ^= mask_state_ << 13;
    mask_state_ ^= mask_state_ >> 17;
    mask_state_ ^= mask_state_ << 5;
    return mask_state_;
  }

  void SendControl(uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    AppendLength(frame, payload.size(), true);
    std::lock_guard<std::mutex> guard(write_);
    const uint32_t key = NextMask();
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((key >> (8 * i)) & 0xFF);
    for (size_t i = 0; i < payload.size(); ++i) {
      frame += static_cast<char>(payload[i] ^ static_cast<char>((key >> (8 * (i % 4))) & 0xFF));
    }
    SendAll(frame);
  }

  // After `got` more bytes, waits as long as the reading rate asks.
  void Pace(size_t got) {
    bytes_read_ += static_cast<long long>(got);
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (rate_ <= 0) return;
      rate_bytes_ += static_cast<double>(got);
      until = rate_since_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate_bytes_ / rate_));
    }
    std::this_thread::sleep_until(until);
  }

  void Read() {
    size_t begin = 0;  // of the first frame not taken yet, in buffer_
    bool done = Frames(&begin, Clock::now());
    while (!done && !stopping_) {
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Room at the end: what was taken goes, and a message longer than the buffer grows it.
      if (begin > 0 && (filled_ == buffer_.size() || begin > buffer_.size() / 2)) {
        std::memmove(buffer_.data(), buffer_.data() + begin, filled_ - begin);
        filled_ -= begin;
        begin = 0;
      }
      if (filled_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      double rate;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        rate = rate_;
      }
      // A page that reads slowly takes little at a time.
      const size_t room = buffer_.size() - filled_;
      const size_t want = rate > 0 ? std::min<size_t>(room, 16 << 10) : room;
      const ssize_t got = recv(fd_, buffer_.data() + filled_, want, 0);
      if (got <= 0) break;
      filled_ += static_cast<size_t>(got);
      done = Frames(&begin, Clock::now());
      Pace(static_cast<size_t>(got));
    }
    ended_ = true;
  }

  // Takes every whole frame from `*begin` on; true once the stream has ended (a close
  // frame, or what no server sends).
  bool Frames(size_t* begin, Clock::time_point now) {
    for (;;) {
      const unsigned char* at = reinterpret_cast<const unsigned char*>(buffer_.data()) + *begin;
      const size_t have = filled_ - *begin;
      if (have < 2) return false;
      const bool fin = (at[0] & 0x80) != 0;
      const uint8_t opcode = at[0] & 0x0F;
      if ((at[1] & 0x80) != 0) return true;  // a server never masks
      uint64_t length = at[1] & 0x7F;
      size_t header = 2;
      if (length == 126) {
        if (have < 4) return false;
        length = (static_cast<uint64_t>(at[2]) << 8) | at[3];
        header = 4;
      } else if (length == 127) {
        if (have < 10) return false;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | at[2 + i];
        header = 10;
      }
      if (length > kLargestMessage) return true;
      if (have - header < length) return false;
      const std::string_view payload(reinterpret_cast<const char*>(at + header), static_cast<size_t>(length));
      *begin += header + static_cast<size_t>(length);
      if (opcode == 0x8) {
        close_code_ = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                static_cast<unsigned char>(payload[1])
                                          : 1005;
        SendControl(0x8, payload.substr(0, std::min<size_t>(payload.size(), 2)));
        return true;
      }
      if (opcode == 0x9) {
        SendControl(0xA, payload);
        continue;
      }
      if (opcode == 0xA) continue;
      if (opcode != 0x0) {
        partial_.clear();
        binary_ = opcode == 0x2;
      }
      if (fin && opcode != 0x0) {
        Message(payload, binary_, now);
      } else {
        partial_.append(payload.data(), payload.size());
        if (partial_.size() > kLargestMessage) return true;
        if (fin) {
          Message(partial_, binary_, now);
          partial_.clear();
        }
      }
    }
  }

  // {"NC":"4","ID":"65536",... from a host that hands pages the engine's events; the
  // host's own vocabulary ({"Host":"tile",...}), read as the events it stands for; or a
  // picture as a binary message, counted as its event (NC 6 for RGB565 rows, NC 11 for a
  // file).
  void Message(std::string_view text, bool binary, Clock::time_point now) {
    int nc = -1, id = 0;
    if (binary) {
      if (text.size() < 12 || text[0] != 1) return;
      const unsigned char* header = reinterpret_cast<const unsigned char*>(text.data());
      nc = header[1] == 1 ? 6 : 11;
      id = static_cast<int>(header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24);
    } else if (text.size() >= 16 && text.compare(0, 7, "{\"NC\":\"") == 0) {
      nc = std::atoi(text.data() + 7);
      const char* id_at = static_cast<const char*>(std::memchr(text.data() + 7, 'I', std::min<size_t>(text.size() - 7, 16)));
      if (id_at != nullptr && id_at + 5 < text.data() + text.size()) id = std::atoi(id_at + 5);
    } else if (text.compare(0, 9, "{\"Host\":\"") == 0) {
      if (text == "{\"Host\":\"ready\"}") ready_ = true;
      if (Vocabulary(text, now)) return;
    }
    Event(nc, id, text, now);
  }

  void Event(int nc, int id, std::string_view text, Clock::time_point now) {
    if (nc != -1) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counts_[nc];
      last_[nc] = now;
      if (nc == 1) created_.push_back(id);
    }
    if (on_message) on_message(nc, id, text, now);
  }

  // A tile, a chat or a refusal in the log as the engine's events it stands for: a session
  // announced (NC 1), connected (4), ended (its End code), a hand raised (80), a chat made
  // or refused (20), a chat line (23), a browser's report (71). False for any other message.
  bool Vocabulary(std::string_view text, Clock::time_point now) {
    Json::Value m;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &m, nullptr) || !m.isObject()) return false;
    const std::string kind = m["Host"].asString();
    if (kind == "tile") {
      const int id = m["Id"].asInt();
      const std::string state = m["State"].asString();
      const int64_t help = m["Help"].isObject() ? m["Help"]["Seq"].asInt64() : 0;
      const int64_t site = m["Site"].isObject() ? m["Site"]["At"].asInt64() : 0;
      const auto known = tiles_.find(id);
      const TileSeen before = known == tiles_.end() ? TileSeen{} : known->second;
      if (known == tiles_.end()) Event(1, id, text, now);
      if (state == "connected" && before.state != "connected") Event(4, id, text, now);
      if (state == "ended" && before.state != "ended") Event(m["End"]["Code"].asInt(), id, text, now);
      if (help != 0 && help != before.help) Event(80, id, text, now);
      if (site != 0 && site != before.site) Event(71, id, text, now);
      tiles_[id] = TileSeen{state, help, site};
      return true;
    }
    if (kind == "chat") {
      const int id = m["Id"].asInt();
      if (chats_.insert(id).second) Event(20, id, text, now);
      return true;
    }
    if (kind == "chatLine") {
      Event(23, m["Id"].asInt(), text, now);
      return true;
    }
    if (kind == "chatGone") {
      chats_.erase(m["Id"].asInt());
      return true;
    }
    if (kind == "log" && m["Refused"].isString()) {
      const std::string what = m["Refused"].asString();
      if (what == "chat") Event(20, 0, text, now);
      if (what == "connect") Event(3, 0, text, now);
      return true;
    }
    return false;
  }

  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> close_code_{0};
  std::atomic<long long> bytes_read_{0};
  std::vector<char> buffer_;  // the reader's
  size_t filled_ = 0;
  std::string partial_;  // a fragmented message so far
  bool binary_ = false;  // of the message being read
  std::mutex write_;
  uint32_t mask_state_ = 0x9E3779B9u;
  std::mutex mutex_;
  std::map<int, long long> counts_;
  std::map<int, Clock::time_point> last_;
  std::vector<int> created_;
  // On the reader thread only: what the vocabulary said so far of each tile and chat.
  struct TileSeen {
    std::string state;
    int64_t help = 0;
    int64_t site = 0;
  };
  std::map<int, TileSeen> tiles_;
  std::set<int> chats_;
  double rate_ = 0;
  Clock::time_point rate_since_;
  double rate_bytes_ = 0;
};

}  // namespace bench

#endif  // BENCH_WEB_PAGE_CLIENT_H
