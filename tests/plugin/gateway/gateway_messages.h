#ifndef TESTS_PLUGIN_GATEWAY_MESSAGES_H
#define TESTS_PLUGIN_GATEWAY_MESSAGES_H

// Gateway messages written by hand, the way the gateway sends them, and a
// buffer that holds exactly a message's bytes (no NUL behind them), so that
// AddressSanitizer catches any read past the received bytes.

#include <memory>
#include <string>

namespace gateway_test {

// A reply: status line, header ended by CR LF CR LF, then the body.
inline std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A frame as both ends write it: LF line ends only.
inline std::string Frame(const std::string& body) {
  return "VI_ZARA\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
}

class ExactBuffer {
 public:
  explicit ExactBuffer(const std::string& bytes) : size_(static_cast<int>(bytes.size())), data_(new char[bytes.size()]) {
    bytes.copy(data_.get(), bytes.size());
  }
  const char* data() const { return data_.get(); }
  int size() const { return size_; }

 private:
  int size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace gateway_test

#endif
