/*
 * Reads the parts of a request that decide who gets in, and makes and compares the console's
 * token. The functions keep no state between calls: each works on the text it is given and answers
 * with a bool or a new string. ParseHostAndPort carries both address checks: HostAllowed holds its
 * result against a list of names and a port, OriginAllowed against the request's own Host. Parsers
 * with an output argument write it only when they return true.
 */
#include "host/web/access_checks.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace host {
namespace web {

namespace {

// True only when all `size` bytes were filled. Either source may return fewer bytes than asked or
// be interrupted by a signal, so both loops go on from `got`.
bool RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == size) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The fallback fills the buffer from its start again, over whatever getrandom left there.
  got = 0;
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// What a host name or an IPv4 address may hold; anything else (a blank, "@", a second
// ":") makes the text no host.
bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  if (!RandomBytes(bytes, sizeof(bytes))) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof(bytes));
  for (unsigned char b : bytes) {
    // High half first, so the byte 0xA3 becomes "a3".
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

bool SameSecret(const std::string& given, const std::string& secret) {
  // Every byte of the secret is looked at whatever the given text holds.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  // Runs over the secret's length, with 0 standing in for bytes the given text lacks. `diff` only
  // gathers bits, so a length mismatch set above cannot be cleared again.
  for (size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = static_cast<unsigned char>(diff | (g ^ static_cast<unsigned char>(secret[i])));
  }
  // An empty secret matches nothing, not even an empty text, so a token that NewToken failed to
  // make lets nobody in.
  return diff == 0 && !secret.empty();
}

bool QueryValue(const std::string& target, const std::string& name, std::string* value) {
  size_t query = target.find('?');
  if (query == std::string::npos) return false;
  size_t at = query + 1;
  while (at <= target.size()) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    size_t hash = target.find('#', at);
    if (hash != std::string::npos && hash < end) end = hash;
    // The length test keeps the "=" inside this parameter. For "token" in "/path?a=1&token=x",
    // "a=1" is too short; the next piece runs from 10 to 17, has its "=" at 15 and gives "x". The
    // first match wins, and its value may be empty.
    if (end - at > name.size() && target.compare(at, name.size(), name) == 0 && target[at + name.size()] == '=') {
      value->assign(target, at + name.size() + 1, end - at - name.size() - 1);
      return true;
    }
    if (end < target.size() && target[end] == '#') break;
    at = end + 1;
  }
  return false;
}

std::string TargetPath(const std::string& target) {
  size_t end = target.find_first_of("?#");
  return target.substr(0, end == std::string::npos ? target.size() : end);
}

bool ParseHostAndPort(const std::string& text, HostAndPort* out) {
  size_t at = 0;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      if (!IsHexDigit(text[i]) && text[i] != ':' && text[i] != '.') return false;
    }
    at = close + 1;
  } else {
    while (at < text.size() && IsNameChar(text[at])) ++at;
    if (at == 0) return false;
  }
  uint32_t port = 80;
  if (at < text.size()) {
    // ":" and 1 to 65535 in decimal, without a leading zero, and nothing after it.
    if (text[at] != ':' || text.size() - at < 2 || text.size() - at > 6 || text[at + 1] == '0') return false;
    // At most five digits get here, so the sum stays within 99999 and cannot overflow before the
    // range check.
    port = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      port = port * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (port > 65535) return false;
  }
  out->name.assign(text, 0, at);
  out->port = static_cast<uint16_t>(port);
  return true;
}

// A colon is taken as the mark of IPv6, so the address must come without a port.
std::string HostName(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

bool HostAllowed(const std::string& host, const std::vector<std::string>& names, uint16_t port) {
  HostAndPort given;
  if (!ParseHostAndPort(host, &given) || given.port != port) return false;
  for (const std::string& one : names) {
    if (SameIgnoringCase(given.name, one)) return true;
  }
  return false;
}

bool OriginAllowed(const std::string& origin, const std::string& host) {
  static const std::string kScheme = "http://";
  if (origin.size() <= kScheme.size() || !SameIgnoringCase(origin.substr(0, kScheme.size()), kScheme)) return false;
  HostAndPort page, own;
  if (!ParseHostAndPort(origin.substr(kScheme.size()), &page) || !ParseHostAndPort(host, &own)) return false;
  return page.port == own.port && SameIgnoringCase(page.name, own.name);
}

void ForEachListItem(const std::string& value, const std::function<void(const std::string&)>& each) {
  size_t at = 0;
  while (at < value.size()) {
    size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    size_t begin = at;
    while (begin < end && IsBlank(value[begin])) ++begin;
    size_t last = end;
    while (last > begin && IsBlank(value[last - 1])) --last;
    // " a, ,b" calls `each` with "a", then "b".
    if (last > begin) each(value.substr(begin, last - begin));
    at = end + 1;
  }
}

bool BearerToken(const std::string& authorization, std::string* token) {
  static const std::string kScheme = "bearer";
  // Demands the scheme, a blank and at least one character more, which also keeps the index of the
  // blank in range.
  if (authorization.size() <= kScheme.size() + 1 || !SameIgnoringCase(authorization.substr(0, kScheme.size()), kScheme) ||
      !IsBlank(authorization[kScheme.size()])) {
    return false;
  }
  size_t begin = kScheme.size();
  while (begin < authorization.size() && IsBlank(authorization[begin])) ++begin;
  size_t last = authorization.size();
  while (last > begin && IsBlank(authorization[last - 1])) --last;
  // Nothing but blanks followed the scheme.
  if (last == begin) return false;
  token->assign(authorization, begin, last - begin);
  return true;
}

}  // namespace web
}  // namespace host
