#include "host/web/json_out.h"

#include <cstdio>

#include "plugin/encoders/utf8.h"

namespace host {
namespace web {

void AppendJsonString(std::string* out, const std::string& text) {
  out->reserve(out->size() + text.size() + 2);
  *out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t length =
          Utf8Sequence(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, &bad);
      if (length == 0) {
        *out += kUtf8Replacement;
        i += bad;
      } else {
        out->append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          *out += escaped;
        } else {
          *out += static_cast<char>(c);
        }
    }
    ++i;
  }
  *out += '"';
}

void JsonObject::Key(const char* key) {
  if (out_.size() > 1) out_ += ',';
  out_ += '"';
  out_ += key;  // the host's own names: nothing to escape
  out_ += "\":";
}

JsonObject& JsonObject::Str(const char* key, const std::string& value) {
  Key(key);
  AppendJsonString(&out_, value);
  return *this;
}

JsonObject& JsonObject::Num(const char* key, int64_t value) {
  Key(key);
  out_ += std::to_string(static_cast<long long>(value));
  return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(const char* key) {
  Key(key);
  out_ += "null";
  return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
  Key(key);
  out_ += json;
  return *this;
}

JsonObject& JsonObject::Text(const std::string& key, const std::string& value) {
  if (out_.size() > 1) out_ += ',';
  AppendJsonString(&out_, key);
  out_ += ':';
  AppendJsonString(&out_, value);
  return *this;
}

std::string JsonObject::Done() {
  out_ += '}';
  std::string done;
  done.swap(out_);
  return done;
}

void JsonArray::Comma() {
  if (out_.size() > 1) out_ += ',';
}

JsonArray& JsonArray::Str(const std::string& value) {
  Comma();
  AppendJsonString(&out_, value);
  return *this;
}

JsonArray& JsonArray::Num(int64_t value) {
  Comma();
  out_ += std::to_string(static_cast<long long>(value));
  return *this;
}

JsonArray& JsonArray::Raw(const std::string& json) {
  Comma();
  out_ += json;
  return *this;
}

std::string JsonArray::Done() {
  out_ += ']';
  std::string done;
  done.swap(out_);
  return done;
}

}  // namespace web
}  // namespace host
