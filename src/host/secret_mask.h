#ifndef HOST_SECRET_MASK_H
#define HOST_SECRET_MASK_H

// Secrets kept off the console. A command's secrets travel as the "Password" member of
// its JSON text (a gateway's password for connectClient, createSession, browseGateway,
// publishRoom and the directory queries; a login password in a connection): the engine
// reads member names without regard to case, after their escapes, and allows comments,
// so the text is read the same way here. Every such member's value, of any kind, is
// shown as "********"; the rest of the text is left as it is.

#include <cstddef>
#include <string>
#include <utility>

namespace host {

namespace secret_mask_detail {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips the string literal that starts with the quote at `at`; its text, lowered, goes to
// `lowered` (escapes of non-ASCII characters as a byte that matches no name). The
// position after its closing quote, or npos when it is not closed.
inline size_t SkipString(const std::string& text, size_t at, std::string* lowered) {
  lowered->clear();
  size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      lowered->push_back(AsciiLower(c));
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::string::npos;
    const char escaped = text[i + 1];
    if (escaped == 'u' && i + 5 < text.size()) {
      int unit = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = HexDigit(text[k]);
        hex = hex && digit >= 0;
        unit = unit * 16 + (digit < 0 ? 0 : digit);
      }
      if (hex) {
        lowered->push_back(unit < 0x80 ? AsciiLower(static_cast<char>(unit)) : '\x80');
        i += 6;
        continue;
      }
    }
    // Any other escape stands for its character here: a name the engine would refuse
    // may still be masked, never the other way round.
    lowered->push_back(AsciiLower(escaped));
    i += 2;
  }
  return std::string::npos;
}

// Skips white space and comments from `at`, as the engine's JSON reader does.
inline size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      const size_t end = text.find("*/", at + 2);
      if (end == std::string::npos) return text.size();
      at = end + 2;
    } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
      const size_t end = text.find_first_of("\r\n", at + 2);
      if (end == std::string::npos) return text.size();
      at = end + 1;
    } else {
      break;
    }
  }
  return at;
}

// The end of the value that starts at `at`: a string, an object or array (to its match),
// or anything else up to the next separator. The end of the text when it is not closed.
inline size_t SkipValue(const std::string& text, size_t at) {
  std::string ignored;
  const char first = text[at];
  if (first == '"') {
    const size_t end = SkipString(text, at, &ignored);
    return end == std::string::npos ? text.size() : end;
  }
  if (first == '{' || first == '[') {
    int depth = 0;
    size_t i = at;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = SkipString(text, i, &ignored);
        if (i == std::string::npos) return text.size();
        continue;
      }
      if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
        i = SkipSpace(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return text.size();
  }
  size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') break;
    ++i;
  }
  return i;
}

}  // namespace secret_mask_detail

// What stands for a secret on the console.
constexpr const char* kMaskedSecret = "\"********\"";

// `text` with the value of every "Password" member (any case, escapes read) masked:
// true and the result in *masked; false, and *masked untouched, when there is none.
inline bool MaskSecrets(const std::string& text, std::string* masked) {
  using namespace secret_mask_detail;
  if (text.find('"') == std::string::npos) return false;
  std::string out;
  std::string name;
  bool any = false;
  size_t copied = 0;  // text before this is in `out` already
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
      i = SkipSpace(text, i);
      continue;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    const size_t after = SkipString(text, i, &name);
    if (after == std::string::npos) break;
    i = after;
    if (name != "password") continue;
    const size_t colon = SkipSpace(text, i);
    if (colon >= text.size() || text[colon] != ':') continue;
    const size_t value = SkipSpace(text, colon + 1);
    if (value >= text.size()) break;
    const size_t end = SkipValue(text, value);
    out.append(text, copied, value - copied);
    out += kMaskedSecret;
    any = true;
    copied = end;
    i = end;
  }
  if (!any) return false;
  out.append(text, copied, std::string::npos);
  *masked = std::move(out);
  return true;
}

// `text` as the console shows it.
inline std::string MaskSecrets(const std::string& text) {
  std::string masked;
  return MaskSecrets(text, &masked) ? masked : text;
}

}  // namespace host

#endif  // HOST_SECRET_MASK_H
