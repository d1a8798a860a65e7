#ifndef HOST_WEB_JSON_OUT_H
#define HOST_WEB_JSON_OUT_H

#include <cstdint>
#include <string>

namespace host {
namespace web {

// `text` as a JSON string literal appended to `out`. Whatever the text holds, the literal is
// valid UTF-8: what is not (a surrogate, an overlong form, a cut character) is written as
// U+FFFD, since a page's WebSocket closes on a text frame that is not UTF-8.
void AppendJsonString(std::string* out, const std::string& text);

// Writes one JSON object, member by member, in the order given.
class JsonObject {
 public:
  JsonObject() : out_("{") {}

  JsonObject& Str(const char* key, const std::string& value);
  JsonObject& Num(const char* key, int64_t value);
  JsonObject& Bool(const char* key, bool value);
  JsonObject& Null(const char* key);
  // A value already written as JSON (an object, an array).
  JsonObject& Raw(const char* key, const std::string& json);
  // A member whose name is not the host's own (a sender's): the name escaped too.
  JsonObject& Text(const std::string& key, const std::string& value);

  // The object's text; the writer is left empty.
  std::string Done();

 private:
  void Key(const char* key);

  std::string out_;
};

// Writes one JSON array, value by value.
class JsonArray {
 public:
  JsonArray() : out_("[") {}

  JsonArray& Str(const std::string& value);
  JsonArray& Num(int64_t value);
  JsonArray& Raw(const std::string& json);
  bool Empty() const { return out_.size() == 1; }

  std::string Done();

 private:
  void Comma();

  std::string out_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_JSON_OUT_H
