/*
 * Compares, converts, formats, upper-cases and splits text. Comparisons fold case through the C
 * library's tolower, while charupper uses a fixed table and so does not depend on the locale. itoa
 * and string_with_format answer input they cannot use with an empty string.
 */
#include "nc_korvath/base/stringutils.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvath {

namespace {

// Bytes go to the C library as unsigned char: a raw char >= 0x80 would be undefined.
inline int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// (lower case, upper case) pairs: ASCII letters, then Latin-1 0xE0-0xFE without 0xF7.
struct CharPair {
  unsigned char lower;
  unsigned char upper;
};

// The table holds 26 ASCII pairs and 30 Latin-1 pairs (0xE0 to 0xFE is 31 codes, less 0xF7), which
// fills its 56 slots. The static initializer runs once, on the first call.
const CharPair* charmap(size_t* count) {
  static CharPair table[56];
  static bool built = [] {
    size_t i = 0;
    for (unsigned c = 'a'; c <= 'z'; ++c, ++i) table[i] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c - 0x20)};
    for (unsigned c = 0xE0; c <= 0xFE; ++c) {
      if (c == 0xF7) continue;
      table[i++] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c - 0x20)};
    }
    return true;
  }();
  (void)built;
  *count = sizeof(table) / sizeof(table[0]);
  return table;
}

char upper_byte(char c) {
  size_t count;
  const CharPair* map = charmap(&count);
  unsigned char u = static_cast<unsigned char>(c);
  for (size_t i = 0; i < count; ++i) {
    if (map[i].lower == u) return static_cast<char>(map[i].upper);
  }
  return c;
}

}  // namespace

// With n given, a string shorter than n fails even when the two are identical: "ab" against "ab"
// with n = 3 is false.
bool iequals(const std::string& a, const std::string& b, size_t n) {
  if (n == 0) {
    if (a.size() != b.size()) return false;
    n = a.size();
  } else if (a.size() < n || b.size() < n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool iless(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // The signed cast puts bytes from 0x80 up before ASCII: 0xE9, if tolower leaves it alone,
    // becomes -23 and sorts ahead of 'a', which is 97.
    signed char x = static_cast<signed char>(lower(a[i]));
    signed char y = static_cast<signed char>(lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

int clampToInt(long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int clampedAtoi(const std::string& text) { return clampToInt(std::strtol(text.c_str(), nullptr, 10)); }

std::string itoa(int value, int base) {
  if (base < 2 || base > 16) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(35);
  int v = value;
  do {
    int r = v % base;
    // v keeps its sign, so INT_MIN is never negated, which would overflow. For -255 in base 16
    // both remainders are -15, giving "ff-", reversed to "-ff".
    out += digits[r < 0 ? -r : r];
    v /= base;
  } while (v != 0);
  if (value < 0) out += '-';
  return std::string(out.rbegin(), out.rend());
}

std::string i64toa(int64_t value, int /*base*/) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%lli", static_cast<long long>(value));
  return buf;
}

std::string string_with_format(const char* format, ...) {
  if (!format) return std::string();
  // The retries on a formatting error stop at 1 MiB.
  const size_t kMaxSize = 1u << 20;
  std::vector<char> buf(100);
  while (true) {
    // Each pass starts the argument list afresh because vsnprintf consumes it.
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (n < 0) {
      if (buf.size() * 2 > kMaxSize) return std::string();
      buf.resize(buf.size() * 2);
      continue;
    }
    // n does not count the NUL, so a 100-character result was cut short in the 100-byte buffer and
    // needs 101.
    if (static_cast<size_t>(n) >= buf.size()) {
      buf.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    return std::string(buf.data());
  }
}

void charupper(std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = upper_byte(s[i]);
}

// Unlike strupr, this needs a non-null s.
char* charupper(char* s) {
  for (char* p = s; *p; ++p) *p = upper_byte(*p);
  return s;
}

char* strupr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

// The list must end in two NULs, or the scan runs past it. The bytes a, b, NUL, c, d, NUL, NUL
// give 5.
size_t multistringlen(const char* p) {
  if (!p) return 0;
  size_t i = 0;
  while (!(p[i] == '\0' && p[i + 1] == '\0')) ++i;
  return i;
}

string_tokenizer::string_tokenizer(const std::string& text, const char* separators)
    : boost::base_from_member<std::string>(text),
      boost::tokenizer<boost::char_separator<char> >(member, boost::char_separator<char>(separators)) {}

// Tokens are not stored, so each call parses the text again.
size_t string_tokenizer::size() const {
  size_t n = 0;
  for (const_iterator it = begin(); it != end(); ++it) ++n;
  return n;
}

}  // namespace korvath
