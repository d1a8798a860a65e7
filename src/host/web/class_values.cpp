/*
 * Reads the loosely typed values found in messages the way JavaScript would, and builds small host
 * messages. JSON text passes a strict check before jsoncpp sees it; the resulting values become
 * text through Str, and numbers are then taken from the front of that text, so Num(value) is a
 * text conversion followed by a parse. Commands separated by colons go through the same digit
 * reader. Apart from one JSON reader kept per thread, the functions share no state. Unreadable
 * numbers come out as 0, while ParseJson and TextOf report failure by returning false.
 */
#include "host/web/class_values.h"

#include <cmath>
#include <cstdio>

#include "host/line_codec.h"

namespace host {
namespace web {

namespace {

// Well inside int64_t, so that negating a held value cannot overflow.
constexpr int64_t kNumberLimit = int64_t(1) << 62;
constexpr double kSafeInteger = 9007199254740991.0;  // 2^53 - 1

// JavaScript's white space (\s, trim, parseInt) at `at`: its length in bytes, 0 if none.
size_t JsSpaceAt(const std::string& text, size_t at) {
  // Past the end this gives 0, which matches no pattern below, so a sequence cut off by the end of
  // the text is not taken for white space. The cast keeps bytes from 0x80 up positive.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(at);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && byte(at + 1) == 0xA0) return 2;  // U+00A0
  if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(at + 1) == 0x80) {
    const unsigned d = byte(at + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
  if (c == 0xEF && byte(at + 1) == 0xBB && byte(at + 2) == 0xBF) return 3;  // U+FEFF
  return 0;
}

size_t SkipJsSpace(const std::string& text, size_t at) {
  for (size_t n; at < text.size() && (n = JsSpaceAt(text, at)) != 0;) at += n;
  return at;
}

// An optional sign and decimal digits at `at`; false without digits.
bool SignedDigits(const std::string& text, size_t at, int64_t* value) {
  bool negative = false;
  // A sign with no digit after it still counts as no number, and *value is then left alone.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t number = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    // The bound guarantees that number * 10 + 9 stays within the limit. Once held at 2^62 the
    // number fails the test for each further digit and stays there, while the loop still consumes
    // the digits.
    number = number <= (kNumberLimit - 9) / 10 ? number * 10 + (text[at] - '0') : kNumberLimit;
  }
  if (digits == 0) return false;
  *value = negative ? -number : number;
  return true;
}

// Checks JSON text by RFC 8259, as JSON.parse does, and that every \u escape of half a
// surrogate pair comes with its other half. jsoncpp reads more than that (leading zeros,
// raw control characters in strings), so it reads only what this has checked.
class JsonCheck {
 public:
  // Keeps a reference, so the text must outlive the checker.
  explicit JsonCheck(const std::string& text) : text_(text) {}

  // Good for one call per object, as at_ is not reset. The final comparison refuses anything after
  // the value, such as the "x" in "truex".
  bool Whole() {
    Space();
    if (!Value(0)) return false;
    Space();
    return at_ == text_.size();
  }

 private:
  // The outermost value has depth 0. The limit also bounds the recursion of Value on deeply nested
  // input.
  static constexpr int kDepth = 900;  // below jsoncpp's own limit

  // -1 marks the end. Without the cast, bytes of UTF-8 text could turn negative where char is
  // signed, and String would refuse them as control characters.
  int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  void Space() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++at_;
  }
  // On failure at_ may stand partway through the word. That does no harm, here or in the methods
  // below, because a failure ends the whole check and nothing is tried again.
  bool Literal(const char* word) {
    for (; *word != '\0'; ++word, ++at_) {
      if (Peek() != *word) return false;
    }
    return true;
  }
  bool Digits() {
    const size_t from = at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > from;
  }
  bool Number() {
    if (Peek() == '-') ++at_;
    // A leading 0 must stand alone: for "012" this takes the 0, and the caller then finds "1"
    // where a separator or the end should be.
    if (Peek() == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return false;
    }
    return true;
  }
  bool Unit(unsigned* unit) {
    if (at_ + 5 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
    unsigned value = 0;
    for (size_t i = at_ + 2; i < at_ + 6; ++i) {
      const char c = text_[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    at_ += 6;
    *unit = value;
    return true;
  }
  bool String() {
    ++at_;  // the opening quote
    for (;;) {
      const int c = Peek();
      if (c < 0x20) return false;  // the end, or a raw control character
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      const char next = at_ + 1 < text_.size() ? text_[at_ + 1] : '\0';
      if (next != 'u') {
        if (std::string("\"\\/bfnrt").find(next) == std::string::npos || next == '\0') return false;
        at_ += 2;
        continue;
      }
      unsigned unit = 0;
      if (!Unit(&unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
      unsigned low = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF && (!Unit(&low) || low < 0xDC00 || low > 0xDFFF)) return false;
    }
  }
  // Expects white space to be skipped already and leaves at_ just behind the value. Repeated names
  // in an object are accepted.
  bool Value(int depth) {
    if (depth > kDepth) return false;
    switch (Peek()) {
      case '{':
        ++at_;
        Space();
        if (Peek() == '}') {
          ++at_;
          return true;
        }
        for (;;) {
          if (Peek() != '"' || !String()) return false;
          Space();
          if (Peek() != ':') return false;
          ++at_;
          Space();
          if (!Value(depth + 1)) return false;
          Space();
          if (Peek() == '}') {
            ++at_;
            return true;
          }
          if (Peek() != ',') return false;
          ++at_;
          Space();
        }
      case '[':
        ++at_;
        Space();
        if (Peek() == ']') {
          ++at_;
          return true;
        }
        for (;;) {
          // After a comma a value is required, so in "[1,]" the ']' falls through to Number and is
          // refused.
          if (!Value(depth + 1)) return false;
          Space();
          if (Peek() == ']') {
            ++at_;
            return true;
          }
          if (Peek() != ',') return false;
          ++at_;
          Space();
        }
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      // The end of the text and stray characters also land here, and fail for want of a digit.
      default:
        return Number();
    }
  }

  const std::string& text_;
  size_t at_ = 0;
};

// The buffer is ample because callers pass magnitudes below 1e21, at most 21 digits and a sign.
std::string WholeNumber(double value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  return digits;
}

}  // namespace

// HostMessage("a", {{"b", "1"}}) gives {"Host":"a","b":"1"}: numbers travel as strings too, and
// members keep the order given.
SharedText HostMessage(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{\"Host\":";
  text += QuoteJson(kind);
  for (const auto& member : members) {
    text += ',';
    text += QuoteJson(member.first);
    text += ':';
    text += QuoteJson(member.second);
  }
  text += '}';
  return std::make_shared<const std::string>(std::move(text));
}

void Put(const Emit& emit, const SharedText& text, uint32_t about, uint32_t alsoAbout) {
  if (!text) return;
  pp::MessageKey key;
  key.about = about;
  key.alsoAbout = alsoAbout;
  emit(text, key);
}

bool ParseJson(const std::string& text, Json::Value* value) {
  // The check comes first, so text it refuses leaves *value untouched.
  if (!JsonCheck(text).Whole()) return false;
  // Making a reader costs more than reading an event: each thread keeps one.
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["skipBom"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

std::string Str(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return std::string();
    case Json::stringValue: return value.asString();
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::intValue: return std::to_string(static_cast<long long>(value.asInt64()));
    case Json::uintValue: return std::to_string(static_cast<unsigned long long>(value.asUInt64()));
    case Json::realValue: {
      // The engine writes every number as a string; a whole number is written as JavaScript
      // writes it, any other as far as it matters here.
      const double number = value.asDouble();
      // From 1e21 on JavaScript switches to exponent notation, so larger numbers take the other
      // branch. A real such as 1e3 becomes "1000".
      if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 1e21) return WholeNumber(number);
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.17g", number);
      return digits;
    }
    // Joined as JavaScript joins arrays: null gives an empty item and nested arrays flatten, so
    // [1,null,[2,3]] becomes "1,,2,3".
    case Json::arrayValue: {
      std::string joined;
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i > 0) joined += ',';
        joined += Str(value[i]);
      }
      return joined;
    }
    case Json::objectValue: return "[object Object]";
  }
  return std::string();
}

// Trailing text is ignored: " -12px" gives -12. A result of 0 does not tell a real zero from a
// missing number.
int64_t NumberAtFront(const std::string& text) {
  int64_t value = 0;
  return SignedDigits(text, SkipJsSpace(text, 0), &value) ? value : 0;
}

// Going through text gives JavaScript's results for odd types: 2.5 gives 2, [7,8] gives 7 and true
// gives 0.
int64_t Num(const Json::Value& value) { return NumberAtFront(Str(value)); }

bool TextOf(const Json::Value& value, std::string* text) {
  switch (value.type()) {
    case Json::nullValue:
    case Json::stringValue:
    case Json::booleanValue:
      *text = Str(value);
      return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: {
      const double number = value.asDouble();
      // Beyond 2^53 - 1 a double no longer tells neighbouring integers apart, so such values are
      // refused, as are fractions. *text stays unchanged on refusal.
      if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > kSafeInteger) return false;
      *text = value.type() == Json::realValue ? WholeNumber(number) : Str(value);
      return true;
    }
    default:
      return false;
  }
}

// Works bytewise without the locale, so the bytes of multibyte UTF-8 characters pass through
// unchanged.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string JsTrim(const std::string& text) {
  const size_t from = SkipJsSpace(text, 0);
  size_t to = text.size();
  // White space is at most 3 bytes: step back over it from the end.
  for (bool more = true; more && to > from;) {
    more = false;
    for (size_t n = 1; n <= 3 && n <= to - from; ++n) {
      // The length must equal n, so that the white space ends exactly at `to`; a shorter match
      // would leave other bytes behind it.
      if (JsSpaceAt(text, to - n) == n) {
        to -= n;
        more = true;
        break;
      }
    }
  }
  return text.substr(from, to - from);
}

// With one number and a text field, "name:7:a\:b:tail" reads as the name "name", the number 7, the
// field "a:b" and the rest "tail".
CommandFields ReadCommand(const std::string& text, int numbers, bool withText) {
  CommandFields fields;
  size_t colon = text.find(':');
  fields.name = text.substr(0, colon);
  // `at` never passes text.size(), here or below, so the substr calls cannot throw. Missing fields
  // read as 0 or empty, and nums has one entry for each number asked for.
  size_t at = colon == std::string::npos ? text.size() : colon + 1;
  for (int i = 0; i < numbers; ++i) {
    const size_t end = text.find(':', at);
    const std::string field = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    int64_t value = 0;
    fields.nums.push_back(SignedDigits(field, SkipJsSpace(field, 0), &value) ? value : 0);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (withText) {
    // The field ends at the first colon without a backslash before it. Only a backslash directly
    // before a colon is dropped below; others stay in the field.
    size_t end = at;
    while (end < text.size() && !(text[end] == ':' && (end == 0 || text[end - 1] != '\\'))) ++end;
    for (size_t i = at; i < end; ++i) {
      if (text[i] == '\\' && i + 1 < end && text[i + 1] == ':') continue;  // "\:" is a colon
      fields.field += text[i];
    }
    at = end < text.size() ? end + 1 : text.size();
  }
  fields.rest = text.substr(at);
  return fields;
}

// The range is tested before the cast, which would otherwise wrap: 4294967297 would become the id
// 1.
uint32_t IdOf(int64_t number) { return number >= 1 && number <= 0xFFFFFFFFLL ? static_cast<uint32_t>(number) : 0; }

}  // namespace web
}  // namespace host
