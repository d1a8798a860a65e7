#ifndef HOST_LINE_CODEC_H
#define HOST_LINE_CODEC_H

// How the host puts texts on lines. A command line is taken as it is, unless
// it begins with a double quote: then it is a JSON string literal, so that a
// command can carry newlines or any other character. Output goes the other
// way: a text that would not stay on one line (or that begins with a double
// quote) is written as a JSON string literal.

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace host {

// The value of the four hexadecimal digits at `at`; false when there are none.
inline bool HexUnit(const std::string& text, size_t at, unsigned* unit) {
  if (at + 4 > text.size()) return false;
  *unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    *unit = *unit << 4 | digit;
  }
  return true;
}

// Whether the string literal that `line` begins with escapes surrogates only
// in pairs: a high one directly followed by an escaped low one. The JSON
// reader alone would take a high one before any escape as a pair, and a lone
// low one as it is, which is no UTF-8.
inline bool SurrogateEscapesPaired(const std::string& line) {
  size_t i = 1;  // after the opening quote
  while (i < line.size() && line[i] != '"') {
    if (line[i] != '\\') {
      ++i;
      continue;
    }
    unsigned unit;
    if (i + 1 >= line.size() || line[i + 1] != 'u' || !HexUnit(line, i + 2, &unit)) {
      i += 2;  // another escape, taken whole
      continue;
    }
    i += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low;
      if (i + 1 >= line.size() || line[i] != '\\' || line[i + 1] != 'u' || !HexUnit(line, i + 2, &low) ||
          low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      i += 6;
    }
  }
  return true;
}

// The command text of one input line (without its line end); false for a
// line that begins with a double quote but is not one JSON string literal,
// or is one with a surrogate escape that is not half of a pair.
inline bool DecodeCommandLine(std::string line, std::string* text) {
  if (!line.empty() && line.back() == '\r') line.pop_back();  // tolerate CR LF input
  if (line.empty() || line.front() != '"') {
    *text = line;
    return true;
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors) || !value.isString() ||
      !SurrogateEscapesPaired(line)) {
    return false;
  }
  *text = value.asString();
  return true;
}

// `text` as a JSON string literal; bytes from 0x80 up pass unchanged.
inline std::string QuoteJson(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Whether `text` is its own output line: no control character, and no
// double quote in front.
inline bool IsPlainOutputLine(const std::string& text) {
  if (!text.empty() && text.front() == '"') return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Eight bytes at a time: a byte below 0x20 sets the top bit of its lane. Four words
  // are tested together, so that a long line costs one branch per 32 bytes.
  const uint64_t ones = 0x0101010101010101ull;
  for (; n - i >= 32; i += 32) {
    uint64_t word[4];
    std::memcpy(word, p + i, 32);
    uint64_t low = 0;
    for (const uint64_t w : word) low |= (w - ones * 0x20) & ~w;
    if (low & (ones * 0x80)) return false;
  }
  for (; n - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word - ones * 0x20) & ~word & (ones * 0x80)) return false;
  }
  for (; i < n; ++i) {
    if (p[i] < 0x20) return false;
  }
  return true;
}

// The output line for `text`, without its line end.
inline std::string EncodeOutputLine(const std::string& text) {
  return IsPlainOutputLine(text) ? text : QuoteJson(text);
}

}  // namespace host

#endif  // HOST_LINE_CODEC_H
