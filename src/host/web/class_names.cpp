#include "host/web/class_names.h"

#include <vector>

#include "host/line_codec.h"

namespace host {
namespace web {

namespace {

const char* const kNames[] = {"UserName",    "ControlName", "HostName",        "ComputerName",
                              "OperatorName", "ProductName", "ProductShortName"};

const char* KeyOf(const std::string& member) {
  const std::string lower = AsciiLower(member);
  for (const char* name : kNames) {
    if (AsciiLower(name) == lower) return name;
  }
  return nullptr;
}

}  // namespace

bool ClassNames::ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did) {
  if (command.name == "start") {
    names_.clear();
    Set(ReadCommand(text, 1).rest);
  } else if (command.name == "update") {
    Set(command.rest);
  } else if (command.name == "setWebFilter") {
    web_filter_ = did;
  } else if (command.name == "setApprovedWebList") {
    approved_list_ = did;
  } else {
    return false;
  }
  return true;
}

void ClassNames::Set(const std::string& json) {
  Json::Value root;
  if (!ParseJson(json, &root) || !root.isObject()) return;
  // Members in byte order of their names: of two that reach one key, the last wins.
  for (const std::string& member : root.getMemberNames()) {
    const char* key = KeyOf(member);
    std::string value;
    if (key != nullptr && TextOf(root[member], &value)) names_[key] = value;
  }
}

std::string ClassNames::OperatorName() const {
  for (const char* key : {"OperatorName", "UserName"}) {
    auto name = names_.find(key);
    if (name != names_.end() && !name->second.empty()) return name->second;
  }
  return "Tutor";
}

void ClassNames::Snapshot(const Emit& emit) const {
  if (!names_.empty()) {
    std::string json = "{";
    for (const auto& name : names_) {
      if (json.size() > 1) json += ',';
      json += QuoteJson(name.first);
      json += ':';
      json += QuoteJson(name.second);
    }
    json += '}';
    Put(emit, HostMessage("did", {{"Text", "update:" + json}, {"At", "0"}}), 0);
  }
  Put(emit, web_filter_, 0);
  Put(emit, approved_list_, 0);
}

}  // namespace web
}  // namespace host
