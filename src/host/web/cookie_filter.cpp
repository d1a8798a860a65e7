#include "host/web/cookie_filter.h"

namespace host {
namespace web {

namespace {

const char kName[] = "cookie:";
constexpr size_t kNameSize = sizeof(kName) - 1;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void CookieFilter::Reset() {
  state_ = State::kRequestLine;
  lastWasCookie_ = false;
  heldSize_ = 0;
  cookieBytes_ = 0;
  over_ = false;
}

size_t CookieFilter::Take(const char* in, size_t size, std::string* out) {
  size_t at = 0;
  while (at < size && state_ != State::kDone && !over_) {
    const char c = in[at++];
    switch (state_) {
      case State::kRequestLine:
      case State::kPass:
        out->push_back(c);
        if (c == '\n') state_ = State::kLineStart;
        break;
      case State::kLineStart:
        if (c == ' ' || c == '\t') {
          // A folded line belongs to the field above it.
          if (lastWasCookie_) {
            state_ = State::kCookie;
            ++cookieBytes_;
          } else {
            out->push_back(c);
            state_ = State::kPass;
          }
          break;
        }
        lastWasCookie_ = false;
        if (c == '\n' || c == '\r') {
          out->push_back(c);
          state_ = c == '\n' ? State::kDone : State::kBlankEnd;
          break;
        }
        heldSize_ = 0;
        state_ = State::kName;
        // The first byte of the name, read as the rest of it is.
        --at;
        break;
      case State::kName:
        if (Lower(c) == kName[heldSize_]) {
          held_[heldSize_++] = c;
          if (heldSize_ == kNameSize) {
            state_ = State::kCookie;
            lastWasCookie_ = true;
            cookieBytes_ += kNameSize;
          }
        } else {
          out->append(held_, heldSize_);
          out->push_back(c);
          state_ = c == '\n' ? State::kLineStart : State::kPass;
        }
        break;
      case State::kCookie:
        ++cookieBytes_;
        if (c == '\n') state_ = State::kLineStart;
        break;
      case State::kBlankEnd:
        out->push_back(c);
        state_ = c == '\n' ? State::kDone : State::kPass;
        break;
      case State::kDone:
        break;
    }
    if (cookieBytes_ > limit_) over_ = true;
  }
  return at;
}

}  // namespace web
}  // namespace host
