/*
 * Turns a received chat line into styled JSON; the writer escapes quotes and control characters in
 * both strings.
 */
#include <json/json.h>

#include "nc_korvath/chat/ichat.h"

namespace korvath {

std::string ChatElement::to_string() const {
  Json::Value object(Json::objectValue);
  object["_class"] = "ChatElement";
  object["member"] = member;
  object["text"] = text;
  Json::StyledWriter writer;
  return writer.write(object);
}

}  // namespace korvath
