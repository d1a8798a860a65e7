#ifndef HOST_WEB_CLASS_VALUES_H
#define HOST_WEB_CLASS_VALUES_H

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pp/browser.h"

namespace host {
namespace web {

// How the class record reads the values in messages: each function is the twin of the
// page's (console/src/lib/class/values.js and commands.js), so that the record and every
// page's model read a message the same way.

typedef std::shared_ptr<const std::string> SharedText;
// Where a snapshot's messages go, each with its key.
typedef std::function<void(const SharedText&, const pp::MessageKey&)> Emit;

// {"Host":kind} and more members, each a string.
SharedText HostMessage(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& members = {});
// Hands `text` on about `about` (and `alsoAbout`); nothing for no text.
void Put(const Emit& emit, const SharedText& text, uint32_t about, uint32_t alsoAbout = 0);

// JSON as the page's JSON.parse takes it (RFC 8259, any value at the top), and only when
// no escape names half a surrogate pair.
bool ParseJson(const std::string& text, Json::Value* value);
// A value as text, as the page's str(): strings; "" for null or nothing; "true", "false";
// whole numbers in decimal.
std::string Str(const Json::Value& value);
// The number at the front of a text, as parseInt reads it (white space as JavaScript
// counts it first), held at +-2^62; 0 without one.
int64_t NumberAtFront(const std::string& text);
// num(): the number at the front of Str(value).
int64_t Num(const Json::Value& value);
// A configuration value as text (strings, true and false, null, whole numbers up to 2^53);
// false for any other value, which is ignored.
bool TextOf(const Json::Value& value, std::string* text);
std::string AsciiLower(std::string text);
// The text without JavaScript's white space at either end, as String.prototype.trim.
std::string JsTrim(const std::string& text);

// A command text read back as the page reads it: its name (up to the first ':'), `numbers`
// number fields, then a text field when `withText`, then the rest.
struct CommandFields {
  std::string name;
  std::vector<int64_t> nums;
  std::string field;
  std::string rest;
};
CommandFields ReadCommand(const std::string& text, int numbers, bool withText = false);
// An id as the page looks it up: 0 (no id) for a number out of 1..0xFFFFFFFF.
uint32_t IdOf(int64_t number);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_VALUES_H
