#include "plugin/page/QLWebmessage.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

#include "plugin/encoders/base64.h"
#include "plugin/encoders/utf8.h"

namespace {

const int kMaxJsonDepth = 256;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads the four hex digits at s[i]; false when they are not there.
bool ReadHex4(const std::string& s, size_t i, unsigned* value) {
  if (i + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    if (!IsHex(s[k])) return false;
    const char c = s[k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *value = v;
  return true;
}

// Scans the body of a JSON string from s[*i]. With quoted set it stops after
// the closing quote, else at the end of s, where a quote is not allowed.
// Escapes must be valid and \u surrogates paired, so that every strict parser
// (some refuse a lone surrogate) reads the same text.
bool ScanStringBody(const std::string& s, size_t* i, bool quoted) {
  size_t k = *i;
  while (k < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (c == '"') {
      if (!quoted) return false;
      *i = k + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++k;
      continue;
    }
    if (++k >= s.size()) return false;
    const char e = s[k];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
        e == 't') {
      ++k;
      continue;
    }
    unsigned unit = 0;
    if (e != 'u' || !ReadHex4(s, k + 1, &unit)) return false;
    k += 5;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (k + 1 >= s.size() || s[k] != '\\' || s[k + 1] != 'u' || !ReadHex4(s, k + 2, &low) ||
          low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      k += 6;
    }
  }
  if (quoted) return false;  // no closing quote
  *i = k;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number grammar of RFC 8259: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool ScanNumber(const std::string& s, size_t* i) {
  size_t k = *i;
  const size_t n = s.size();
  if (k < n && s[k] == '-') ++k;
  if (k >= n || !IsDigit(s[k])) return false;
  if (s[k] == '0') {
    ++k;
  } else {
    while (k < n && IsDigit(s[k])) ++k;
  }
  if (k < n && s[k] == '.') {
    ++k;
    if (k >= n || !IsDigit(s[k])) return false;
    while (k < n && IsDigit(s[k])) ++k;
  }
  if (k < n && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
    if (k >= n || !IsDigit(s[k])) return false;
    while (k < n && IsDigit(s[k])) ++k;
  }
  *i = k;
  return true;
}

void SkipSpace(const std::string& s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\n' || s[*i] == '\r')) ++*i;
}

// A member name and its colon.
bool ScanKey(const std::string& s, size_t* i) {
  SkipSpace(s, i);
  if (*i >= s.size() || s[*i] != '"') return false;
  ++*i;
  if (!ScanStringBody(s, i, true)) return false;
  SkipSpace(s, i);
  if (*i >= s.size() || s[*i] != ':') return false;
  ++*i;
  return true;
}

// The RFC 8259 grammar, without recursion: one object or array and nothing
// after it but white space. Bytes above 0x7F are left to the UTF-8 pass.
bool FollowsJsonGrammar(const std::string& s) {
  size_t i = 0;
  SkipSpace(s, &i);
  if (i >= s.size() || (s[i] != '{' && s[i] != '[')) return false;
  std::string open;  // the containers entered, innermost last
  bool wantValue = true;
  for (;;) {
    if (wantValue) {
      SkipSpace(s, &i);
      if (i >= s.size()) return false;
      const char c = s[i];
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<size_t>(kMaxJsonDepth)) return false;
        ++i;
        SkipSpace(s, &i);
        if (i < s.size() && s[i] == (c == '{' ? '}' : ']')) {
          ++i;
          wantValue = false;
          continue;
        }
        open.push_back(c);
        if (c == '{' && !ScanKey(s, &i)) return false;
        continue;
      }
      bool ok = false;
      if (c == '"') {
        ++i;
        ok = ScanStringBody(s, &i, true);
      } else if (c == '-' || IsDigit(c)) {
        ok = ScanNumber(s, &i);
      } else {
        for (const char* word : {"true", "false", "null"}) {
          const std::string w(word);
          if (s.compare(i, w.size(), w) == 0) {
            i += w.size();
            ok = true;
            break;
          }
        }
      }
      if (!ok) return false;
      wantValue = false;
      continue;
    }
    SkipSpace(s, &i);
    if (open.empty()) return i == s.size();
    if (i >= s.size()) return false;
    const char c = s[i++];
    if (c == ',') {
      if (open.back() == '{' && !ScanKey(s, &i)) return false;
      wantValue = true;
    } else if (c == (open.back() == '{' ? '}' : ']')) {
      open.pop_back();
    } else {
      return false;
    }
  }
}

// The JSON library must read the text too; duplicate member names are valid
// JSON and stay allowed (the library keeps the last). The grammar check has
// already bounded the depth, so the library's own limit, which throws, sits
// one above it. Nothing the library throws gets out of here.
bool JsonLibraryReads(const std::string& text, Json::Value* root) {
  try {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;
    builder.settings_["skipBom"] = false;
    builder.settings_["stackLimit"] = kMaxJsonDepth + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (...) {
    return false;
  }
}

// The text read into `root` when it is strict JSON, within the depth limit.
bool ReadStrictJson(const std::string& text, Json::Value* root) {
  return FollowsJsonGrammar(text) && JsonLibraryReads(text, root);
}

bool IsStrictJsonText(const std::string& text) {
  Json::Value root;
  return ReadStrictJson(text, &root);
}

// `n` bytes at `data` escaped into `out` as a JSON string's inside: `"` and `\` with a
// backslash, a line feed as \n, other bytes below 0x20 as \u00XX and bytes that are not
// UTF-8 as U+FFFD. The texts of events drop a carriage return; data as parsed keeps it,
// and has the short escapes where JSON has them.
void AppendEscaped(std::string& out, const char* data, size_t n, bool asParsed) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t start = 0, i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    size_t skip = 1;
    if (c >= 0x80) {
      const size_t len = Utf8Sequence(p + i, n - i, &skip);
      if (len) {
        i += len;
        continue;
      }
    }
    out.append(data + start, i - start);  // the run of plain bytes before this one
    const char* shortEscape = nullptr;
    switch (c) {
      case '"': shortEscape = "\\\""; break;
      case '\\': shortEscape = "\\\\"; break;
      case '\n': shortEscape = "\\n"; break;
      case '\r': shortEscape = asParsed ? "\\r" : ""; break;  // dropped from texts
      case '\b': shortEscape = asParsed ? "\\b" : nullptr; break;
      case '\f': shortEscape = asParsed ? "\\f" : nullptr; break;
      case '\t': shortEscape = asParsed ? "\\t" : nullptr; break;
      default: break;
    }
    if (shortEscape) {
      out += shortEscape;
    } else if (c >= 0x80) {
      out += kUtf8Replacement;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    i += skip;
    start = i;
  }
  out.append(data + start, n - start);
}

// A string value as JSON, quoted, as parsed (see AppendEscaped).
void AppendParsedString(std::string& out, const char* begin, const char* end) {
  out += '"';
  AppendEscaped(out, begin, static_cast<size_t>(end - begin), true);
  out += '"';
}

// The shortest %g form that reads back as the same double, always with a
// fraction point or an exponent so that it stays a fraction; false for the
// infinities and NaN, which JSON cannot hold.
bool AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  char text[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string number(text);
  std::replace(number.begin(), number.end(), ',', '.');  // a locale's decimal comma
  if (number.find_first_of(".eE") == std::string::npos) number += ".0";
  out += number;
  return true;
}

// Whether the number read into `value` was written with a minus sign: the
// library reads "-0" as the integer 0.
bool WrittenNegative(const std::string& text, const Json::Value& value) {
  const std::ptrdiff_t start = value.getOffsetStart();
  return start >= 0 && static_cast<size_t>(start) < text.size() && text[static_cast<size_t>(start)] == '-';
}

// One value of `text` as parsed, compactly: no white space, members in the
// library's order (by name). The depth is bounded by the grammar check.
bool AppendCompact(std::string& out, const std::string& text, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return true;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
      // Integers as they came: "-0" keeps its sign.
      if (value.asLargestInt() == 0 && WrittenNegative(text, value)) out += '-';
      out += std::to_string(value.asLargestInt());
      return true;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      return true;
    case Json::realValue:
      return AppendDouble(out, value.asDouble());
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (!value.getString(&begin, &end)) begin = end = "";
      AppendParsedString(out, begin, end);
      return true;
    }
    case Json::arrayValue: {
      out += '[';
      for (Json::ArrayIndex k = 0; k < value.size(); ++k) {
        if (k) out += ',';
        if (!AppendCompact(out, text, value[k])) return false;
      }
      out += ']';
      return true;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const std::string name = it.name();
        AppendParsedString(out, name.data(), name.data() + name.size());
        out += ':';
        if (!AppendCompact(out, text, *it)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

// The received text written compactly, when it is a strict JSON object or
// array that every value of can be written back; false otherwise.
bool CompactJson(const std::string& text, std::string* compact) {
  Json::Value root;
  if (!ReadStrictJson(text, &root)) return false;
  if (!root.isObject() && !root.isArray()) return false;
  std::string out;
  out.reserve(text.size());
  try {
    if (!AppendCompact(out, text, root)) return false;
  } catch (...) {
    return false;
  }
  compact->swap(out);
  return true;
}

// A value that must arrive as a JSON string: escaped, or as given when it
// already is valid string content.
void AppendStringValue(std::string& out, const std::string& value, bool escape) {
  size_t i = 0;
  if (!escape && ScanStringBody(value, &i, false)) {
    out += WellFormedUtf8(value);
  } else {
    QLWebMessage::CheckJSonString(out, value);
  }
}

void AppendQuoted(std::string& out, const std::string& value, bool escape) {
  out += '"';
  AppendStringValue(out, value, escape);
  out += '"';
}

// "Data" meant to hold an object or array: the text itself when it is one,
// the empty string when there is no text, else the text as a JSON string.
void AppendObjectData(std::string& out, const std::string& msg) {
  if (msg.empty()) {
    out += "\"\"";
  } else if (IsStrictJsonText(msg)) {
    out += WellFormedUtf8(msg);
  } else {
    AppendQuoted(out, msg, true);
  }
}

// "Data" received from a student or a gateway: written again compactly when
// it is an object or array, the empty string when there is no text, else the
// text as a JSON string.
void AppendReceivedData(std::string& out, const std::string& msg) {
  std::string compact;
  if (msg.empty()) {
    out += "\"\"";
  } else if (CompactJson(msg, &compact)) {
    out += compact;
  } else {
    AppendQuoted(out, msg, true);
  }
}

void AppendMember(std::string& out, const std::string& name, const std::string& value,
                  bool escape) {
  AppendQuoted(out, name, true);
  out += ':';
  AppendQuoted(out, value, escape);
}

std::string Head(int nc, int id) {
  std::string out;
  out.reserve(64);
  out += "{\"NC\":\"";
  out += std::to_string(nc);
  out += "\",\"ID\":\"";
  out += std::to_string(id);
  out += '"';
  return out;
}

// The named members of the member forms, then "Data" and the closing brace.
std::string WithMembers(int nc, int id, const std::string& msg,
                        const std::vector<std::pair<std::string, std::string>>& members,
                        bool escapeMembers, bool asObject) {
  std::string out = Head(nc, id);
  for (const auto& member : members) {
    out += ',';
    AppendMember(out, member.first, member.second, escapeMembers);
  }
  out += ",\"Data\":";
  if (asObject) {
    AppendObjectData(out, msg);
  } else {
    AppendQuoted(out, msg, true);
  }
  out += '}';
  return out;
}

// The head, then `members` (written as given), then "Data" with the Base64 of the image.
std::string WithImage(int nc, int id, const std::string& members, const unsigned char* image, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) return std::string();
  const int encodedSize = Base64EncodedSize(static_cast<int>(length));  // its NUL included
  if (encodedSize == 0) return std::string();
  std::string out = Head(nc, id);
  out.reserve(out.size() + members.size() + 10 + static_cast<size_t>(encodedSize) + 1);
  out += members;
  out += ",\"Data\":\"";
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(encodedSize));
  if (!Base64Encode(image, static_cast<int>(length), &out[at], encodedSize)) return std::string();
  out.back() = '"';  // in place of the encoder's NUL
  out += '}';
  return out;
}

std::string SubMessage(const std::vector<std::pair<const std::string*, const std::string*>>& pairs) {
  std::string out = "{";
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (k) out += ',';
    AppendMember(out, *pairs[k].first, *pairs[k].second, true);
  }
  out += '}';
  return out;
}

}  // namespace

void QLWebMessage::CheckJSonString(std::string& str, const std::string& value) {
  AppendEscaped(str, value.data(), value.size(), false);
}

std::string QLWebMessage::GetMessage(int nc, int id) { return Head(nc, id) + '}'; }

std::string QLWebMessage::GetMessage(int nc, int id, int msg) {
  return Head(nc, id) + ",\"Data\":\"" + std::to_string(msg) + "\"}";
}

std::string QLWebMessage::GetMessage(int nc, int id, std::string msg, bool checkParamQuotes) {
  std::string out = Head(nc, id);
  out += ",\"Data\":";
  AppendQuoted(out, msg, checkParamQuotes);
  out += '}';
  return out;
}

std::string QLWebMessage::GetMessageWithObject(int nc, int id, std::string msg) {
  std::string out = Head(nc, id);
  out += ",\"Data\":";
  AppendObjectData(out, msg);
  out += '}';
  return out;
}

std::string QLWebMessage::GetMessageWithReceivedObject(int nc, int id, const std::string& msg) {
  return GetMessageWithReceivedObject(nc, id, msg, std::string::npos);
}

std::string QLWebMessage::GetMessageWithReceivedObject(int nc, int id, const std::string& msg, size_t maxDataBytes) {
  std::string out = Head(nc, id);
  out += ",\"Data\":";
  const size_t dataAt = out.size();
  AppendReceivedData(out, msg);
  if (out.size() - dataAt > maxDataBytes) return std::string();
  out += '}';
  return out;
}

std::string QLWebMessage::GetMessage(int nc, int id, const std::string& msg,
                                     const std::string& param, const std::string& paramVal,
                                     bool asObject, bool checkQuoteParams) {
  (void)checkQuoteParams;  // the one value is given as is; "Data" is escaped either way
  return WithMembers(nc, id, msg, {{param, paramVal}}, false, asObject);
}

std::string QLWebMessage::GetMessage(int nc, int id, const std::string& msg,
                                     const std::string& param, int paramVal, bool asObject,
                                     bool checkParamQuotes) {
  return GetMessage(nc, id, msg, param, std::to_string(paramVal), asObject, checkParamQuotes);
}

std::string QLWebMessage::GetMessage(int nc, int id, const std::string& msg,
                                     const std::string& param1, const std::string& paramVal1,
                                     const std::string& param2, const std::string& paramVal2,
                                     bool asObject, bool checkParamQuotes) {
  return WithMembers(nc, id, msg, {{param1, paramVal1}, {param2, paramVal2}}, checkParamQuotes,
                     asObject);
}

std::string QLWebMessage::GetMessage(int nc, int id, const std::string& msg,
                                     const std::string& param1, int paramVal1,
                                     const std::string& param2, int paramVal2, bool asObject,
                                     bool checkQuotes) {
  return GetMessage(nc, id, msg, param1, std::to_string(paramVal1), param2,
                    std::to_string(paramVal2), asObject, checkQuotes);
}

std::string QLWebMessage::GetImageMessage(int nc, int id, int width, int height, const unsigned char* image,
                                         size_t length) {
  std::string members = ",\"width\":\"";
  members += std::to_string(width);
  members += "\",\"height\":\"";
  members += std::to_string(height);
  members += '"';
  return WithImage(nc, id, members, image, length);
}

std::string QLWebMessage::GetImageMessage(int nc, int id, const unsigned char* image, size_t length) {
  return WithImage(nc, id, std::string(), image, length);
}

std::string QLWebMessage::CreateSubMessage(const std::string& param1,
                                           const std::string& paramVal1) {
  return SubMessage({{&param1, &paramVal1}});
}

std::string QLWebMessage::CreateSubMessage(const std::string& param1,
                                           const std::string& paramVal1,
                                           const std::string& param2,
                                           const std::string& paramVal2) {
  return SubMessage({{&param1, &paramVal1}, {&param2, &paramVal2}});
}

std::string QLWebMessage::CreateSubMessage(
    const std::string& param1, const std::string& paramVal1, const std::string& param2,
    const std::string& paramVal2, const std::string& param3, const std::string& paramVal3) {
  return SubMessage({{&param1, &paramVal1}, {&param2, &paramVal2}, {&param3, &paramVal3}});
}

std::string QLWebMessage::CreateSubMessage(
    const std::string& param1, const std::string& paramVal1, const std::string& param2,
    const std::string& paramVal2, const std::string& param3, const std::string& paramVal3,
    const std::string& param4, const std::string& paramVal4) {
  return SubMessage({{&param1, &paramVal1},
                     {&param2, &paramVal2},
                     {&param3, &paramVal3},
                     {&param4, &paramVal4}});
}

std::string QLWebMessage::CreateSubMessage(
    const std::string& param1, const std::string& paramVal1, const std::string& param2,
    const std::string& paramVal2, const std::string& param3, const std::string& paramVal3,
    const std::string& param4, const std::string& paramVal4, const std::string& param5,
    const std::string& paramVal5) {
  return SubMessage({{&param1, &paramVal1},
                     {&param2, &paramVal2},
                     {&param3, &paramVal3},
                     {&param4, &paramVal4},
                     {&param5, &paramVal5}});
}

std::string QLWebMessage::CreateSubMessage(const std::string* params,
                                           const std::string* paramVals, int count) {
  std::vector<std::pair<const std::string*, const std::string*>> pairs;
  if (params && paramVals) {
    for (int k = 0; k < count; ++k) pairs.emplace_back(&params[k], &paramVals[k]);
  }
  return SubMessage(pairs);
}

std::string QLWebMessage::CreateSubMessage(const std::vector<std::string>& params,
                                           const std::vector<std::string>& values) {
  std::vector<std::pair<const std::string*, const std::string*>> pairs;
  for (size_t k = 0; k < params.size() && k < values.size(); ++k) {
    pairs.emplace_back(&params[k], &values[k]);
  }
  return SubMessage(pairs);
}
