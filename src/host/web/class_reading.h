#ifndef HOST_WEB_CLASS_READING_H
#define HOST_WEB_CLASS_READING_H

#include <json/json.h>

#include <cstdint>
#include <string>

namespace host {
namespace web {

// How the host reads what it keeps the class from: the engine's events, and the command
// texts pages send, read with the engine's own splitter so that the host takes each field
// as the engine does.

// An event of the engine: {"NC":"4","ID":"65536",...}.
struct Event {
  int nc = 0;
  uint32_t id = 0;
  Json::Value json;

  const Json::Value& Data() const { return json["Data"]; }
};
// False when the text is not an event.
bool ReadEvent(const std::string& text, Event* event);

// A JSON text parsed; false when it is not JSON.
bool ReadJson(const std::string& text, Json::Value* value);

// A value as text: a string as it is; numbers, true and false as the JSON library writes
// them; "" for null or a missing member; an array or object as its JSON.
std::string TextOf(const Json::Value& value);
// The number at the front of a value's text, as the engine reads a number field.
int NumberOf(const Json::Value& value);
// An id as the engine's number fields hold one: 0 (none) for a number below 1.
inline uint32_t IdOf(int number) { return number > 0 ? static_cast<uint32_t>(number) : 0; }
// An object's members as the texts of a JSON object (nested values as their JSON), in the
// order of their names; "{}" for a value that is not an object.
std::string TextsObject(const Json::Value& value);

// A command text taken apart field by field, as the engine takes it.
class CommandReader {
 public:
  explicit CommandReader(std::string text);

  const std::string& name() const { return name_; }
  // The next field as a number (0 without one).
  int Number();
  // The next field as text ("\:" is a colon in it).
  std::string Field();
  // What is left after the fields taken, as it is.
  const std::string& Rest() const { return rest_; }

 private:
  std::string name_;
  std::string rest_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_READING_H
