/*
 * Turns the engine's event texts and the pages' command texts into values that can be acted on.
 * JSON goes through one strict reader kept per thread, and number fields go through MsgParameters
 * for events and commands alike, so both are read by the same rules. A command is consumed from
 * the front: each field taken shortens the rest, so fields must be read in the order they were
 * sent.
 */
#include "host/web/class_reading.h"

#include <exception>
#include <memory>

#include "host/web/json_out.h"
#include "plugin/controller/MsgParameters.h"

namespace host {
namespace web {

namespace {

// Strict JSON with any value at the top; made once per thread (a reader is not shared).
Json::CharReader& Reader() {
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["allowSpecialFloats"] = false;
    builder["failIfExtra"] = true;
    // A repeated member name is accepted, and the last value given for it is the one kept.
    builder["rejectDupKeys"] = false;
    builder["stackLimit"] = 64;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}

}  // namespace

// Parses into a local value first, so *value stays as it was when the text is refused.
bool ReadJson(const std::string& text, Json::Value* value) {
  std::string errors;
  Json::Value parsed;
  const char* begin = text.data();
  try {
    // Beyond its depth the reader throws rather than failing.
    if (!Reader().parse(begin, begin + text.size(), &parsed, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  *value = std::move(parsed);
  return true;
}

// The object test has to come before the lookups, because indexing a JSON string or number by name
// is an error. An ID of "65536" gives 65536; "-1" gives 0, no session.
bool ReadEvent(const std::string& text, Event* event) {
  if (!ReadJson(text, &event->json) || !event->json.isObject()) return false;
  event->nc = NumberOf(event->json["NC"]);
  event->id = IdOf(NumberOf(event->json["ID"]));
  return true;
}

std::string TextOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return std::string();
    case Json::stringValue: return value.asString();
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return value.asString();
    case Json::arrayValue:
    case Json::objectValue: {
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      writer["emitUTF8"] = true;
      return Json::writeString(writer, value);
    }
  }
  return std::string();
}

int NumberOf(const Json::Value& value) { return MsgParameters::numberOf(TextOf(value)); }

std::string TextsObject(const Json::Value& value) {
  JsonObject object;
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) object.Text(name, TextOf(value[name]));
  }
  return object.Done();
}

// Taking the name shortens rest_, which then starts at the first field. It is done in the body
// because name_ is declared before rest_ and so is initialized while rest_ does not exist yet.
CommandReader::CommandReader(std::string text) : rest_(std::move(text)) {
  name_ = MsgParameters::extractParameter(rest_);
}

int CommandReader::Number() { return MsgParameters::extractParameterAsInt(rest_); }

std::string CommandReader::Field() { return MsgParameters::extractParameter(rest_); }

}  // namespace web
}  // namespace host
