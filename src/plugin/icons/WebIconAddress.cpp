/*
 * Turns a typed address or a reference found in a page into a host and a path, and a path into the
 * text of a request. Paths are held without their leading slash, so an empty path stands for the
 * site's root. ReduceToHost and ResolveReference only cut the text apart; whether the host has
 * acceptable characters is IsValidHost's separate answer.
 */
#include "plugin/icons/WebIconAddress.h"

namespace webicon {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (pos + i >= text.size() || LowerAscii(text[pos + i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a leading "scheme:" (letters, digits, '+', '-', '.'), 0 when
// the text starts with none.
size_t SchemeLength(const std::string& text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

}  // namespace

std::string ReduceToHost(const std::string& address) {
  std::string rest = Trim(address);
  if (StartsWithNoCase(rest, 0, "http://")) {
    rest.erase(0, 7);
  } else if (StartsWithNoCase(rest, 0, "https://")) {
    rest.erase(0, 8);
  } else if (rest.compare(0, 2, "//") == 0) {
    rest.erase(0, 2);
  }
  // A port or user name stays in the result, and IsValidHost then refuses it for its ':' or '@'.
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool IsValidHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool ResolveReference(const std::string& reference, const std::string& baseHost,
                      const std::string& basePath, std::string* host, std::string* path) {
  std::string ref = Trim(reference);
  ref = ref.substr(0, ref.find('#'));
  if (ref.empty()) return false;

  std::string newHost;
  std::string newPath;
  size_t scheme = SchemeLength(ref);
  bool networkPath = false;
  if (scheme > 0) {
    if (!StartsWithNoCase(ref, 0, "http:") && !StartsWithNoCase(ref, 0, "https:")) return false;
    if (ref.compare(scheme, 2, "//") != 0) return false;
    ref.erase(0, scheme + 2);
    networkPath = true;
  } else if (ref.compare(0, 2, "//") == 0) {
    ref.erase(0, 2);
    networkPath = true;
  }

  if (networkPath) {
    size_t end = ref.find_first_of("/?");
    newHost = ref.substr(0, end);
    // "/a/b.png" becomes "a/b.png", but "?x=1" keeps its question mark, since it belongs to the
    // request.
    if (end != std::string::npos) newPath = ref.substr(ref[end] == '/' ? end + 1 : end);
    if (newHost.empty()) return false;
  } else if (ref[0] == '/') {
    newHost = baseHost;
    newPath = ref.substr(1);
  } else {
    newHost = baseHost;
    size_t slash = basePath.rfind('/');
    // The last segment of the base gives way to the reference: "a/b.html" with "c.png" gives
    // "a/c.png", and a base without a slash gives "c.png".
    newPath = (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + ref;
  }
  // The outputs are written only after this last check, so a false return leaves the caller's
  // strings unchanged.
  if (newPath.size() > kMaxPathBytes) return false;
  *host = newHost;
  *path = newPath;
  return true;
}

std::string RequestPath(const std::string& path) {
  if (path.empty()) return "favicon.ico";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    // A space becomes "%20" and byte 0xE9 "%E9"; '%' itself passes, so escapes already in the path
    // are not escaped twice.
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace webicon
