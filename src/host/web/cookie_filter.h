#ifndef HOST_WEB_COOKIE_FILTER_H
#define HOST_WEB_COOKIE_FILTER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {
namespace web {

// Takes the Cookie header lines out of a request's header as its bytes come, before the
// HTTP parser reads them. The console reads no cookie, and a browser sends it every
// cookie of the machine's name, other ports' too (up to about 720 KB): dropped here, they
// cost the connection no memory, and count only against their own bound.
class CookieFilter {
 public:
  explicit CookieFilter(size_t cookieLimit) : limit_(cookieLimit) {}

  // A new request's header begins.
  void Reset();

  // Reads `in` up to the end of the header (its blank line) and appends to `out` every
  // byte that is not of a Cookie line. Returns how many bytes of `in` it read: what
  // follows the header is left for the next request. Reads nothing once done or over.
  size_t Take(const char* in, size_t size, std::string* out);

  // The header's blank line has been read.
  bool done() const { return state_ == State::kDone; }
  // The Cookie lines went past the bound.
  bool over() const { return over_; }
  // The bytes of Cookie lines read so far (their names and line ends included).
  size_t cookieBytes() const { return cookieBytes_; }

 private:
  enum class State { kRequestLine, kLineStart, kName, kPass, kCookie, kBlankEnd, kDone };

  const size_t limit_;
  State state_ = State::kRequestLine;
  bool lastWasCookie_ = false;  // a folded line that follows continues it
  char held_[8] = {};           // the start of a line that may still be "Cookie:"
  size_t heldSize_ = 0;
  size_t cookieBytes_ = 0;
  bool over_ = false;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_COOKIE_FILTER_H
