#include "host/web/access_checks.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace host {
namespace web {

namespace {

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

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  if (!RandomBytes(bytes, sizeof(bytes))) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof(bytes));
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

bool SameSecret(const std::string& given, const std::string& secret) {
  // Every byte of the secret is looked at whatever the given text holds.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = static_cast<unsigned char>(diff | (g ^ static_cast<unsigned char>(secret[i])));
  }
  return diff == 0 && !secret.empty();
}

bool CookieValue(const std::string& header, const std::string& name, std::string* value) {
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    size_t begin = at;
    while (begin < end && IsBlank(header[begin])) ++begin;
    size_t equals = header.find('=', begin);
    if (equals != std::string::npos && equals < end && header.compare(begin, equals - begin, name) == 0 &&
        equals - begin == name.size()) {
      size_t last = end;
      while (last > equals + 1 && IsBlank(header[last - 1])) --last;
      value->assign(header, equals + 1, last - equals - 1);
      return true;
    }
    at = end + 1;
  }
  return false;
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

bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed) {
  for (const std::string& one : allowed) {
    if (SameIgnoringCase(host, one)) return true;
  }
  return false;
}

bool OriginAllowed(const std::string& origin, const std::string& host) {
  static const std::string kScheme = "http://";
  if (origin.size() != kScheme.size() + host.size()) return false;
  if (!SameIgnoringCase(origin.substr(0, kScheme.size()), kScheme)) return false;
  return SameIgnoringCase(origin.substr(kScheme.size()), host);
}

}  // namespace web
}  // namespace host
