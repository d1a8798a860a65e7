#include "host/web/class_record.h"

#include <json/json.h>

#include <vector>

#include "host/line_codec.h"
#include "plugin/controller/MsgParameters.h"

namespace host {
namespace web {

namespace {

// The names `start` and `update` set, as the engine spells its keys.
const char* const kNames[] = {"UserName",    "ControlName", "HostName",        "ComputerName",
                              "OperatorName", "ProductName", "ProductShortName"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char* CanonicalName(const std::string& key) {
  for (const char* name : kNames) {
    std::string canonical(name);
    if (canonical.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = Lower(key[i]) == Lower(canonical[i]);
    if (same) return name;
  }
  return nullptr;
}

// Reads the decimal digits at `at` up to a quote.
bool ReadQuotedNumber(const std::string& text, size_t* at, uint32_t* value, bool* negative) {
  uint64_t number = 0;
  *negative = false;
  if (*at < text.size() && text[*at] == '-') {
    *negative = true;
    ++*at;
  }
  size_t digits = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && digits < 10) {
    number = number * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
    ++digits;
  }
  if (digits == 0 || *at >= text.size() || text[*at] != '"' || number > 0xFFFFFFFFu) return false;
  ++*at;
  *value = static_cast<uint32_t>(number);
  return true;
}

// The event's code and id from its head, {"NC":"n","ID":"n" as the engine writes it.
bool EventHead(const std::string& text, int* nc, uint32_t* id) {
  static const std::string kNc = "{\"NC\":\"";
  static const std::string kId = ",\"ID\":\"";
  if (text.compare(0, kNc.size(), kNc) != 0) return false;
  size_t at = kNc.size();
  uint32_t code = 0;
  bool negative = false;
  if (!ReadQuotedNumber(text, &at, &code, &negative) || negative || code > 1000) return false;
  if (text.compare(at, kId.size(), kId) != 0) return false;
  at += kId.size();
  if (!ReadQuotedNumber(text, &at, id, &negative) || negative) return false;
  *nc = static_cast<int>(code);
  return true;
}

uint32_t IdField(std::string& rest) { return static_cast<uint32_t>(MsgParameters::extractParameterAsInt(rest)); }

bool EndsItsSession(int nc) {
  return nc == 3 || nc == 5 || nc == 30 || nc == 60 || nc == 100 || (nc >= 121 && nc <= 124);
}

}  // namespace

SharedText ClassRecord::HostMessage(const std::string& kind,
                                    const std::vector<std::pair<std::string, std::string>>& members) {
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

void ClassRecord::ApplyEvent(const SharedText& text, const pp::MessageKey& key, int64_t now) {
  int nc = 0;
  uint32_t id = 0;
  if (!text || !EventHead(*text, &nc, &id)) return;
  switch (nc) {
    case 1:
      if (id != 0) {
        Session fresh;
        fresh.announced = text;
        sessions_[id] = std::move(fresh);
      }
      return;
    case 20:
      if (id != 0 && pending_chat_) chats_[id] = Chat{pending_chat_, text, {}, {}};
      pending_chat_.reset();
      return;
    case 40:
      if (id != 0 && pending_survey_) {
        Survey survey;
        survey.created = pending_survey_;
        survey.announced = text;
        surveys_[id] = std::move(survey);
      }
      pending_survey_.reset();
      return;
    default:
      break;
  }
  if (key.ends || EndsItsSession(nc)) {
    EndSession(key.about != 0 ? key.about : id);
    return;
  }
  auto session = sessions_.find(id);
  if (session == sessions_.end()) return;
  Session& s = session->second;
  switch (nc) {
    case 4: s.connected = text; break;
    case 6:
    case 11: s.thumbnail = text; break;
    case 8: s.registered = text; break;
    case 12: s.platform = text; break;
    case 71: s.site = text; break;
    case 80: s.help = Timed{now, text}; break;
    case 81: s.help = Timed(); break;
    case 21:
    case 22: {
      auto chat = chats_.find(key.alsoAbout);
      if (chat != chats_.end()) chat->second.membership[id] = text;
      break;
    }
    case 23: {
      auto chat = chats_.find(key.alsoAbout);
      if (chat == chats_.end()) break;
      chat->second.lines.push_back(Timed{now, text});
      if (chat->second.lines.size() > kChatLines) chat->second.lines.pop_front();
      break;
    }
    case 41: {
      auto survey = surveys_.find(key.alsoAbout);
      if (survey != surveys_.end()) survey->second.answers[id] = Timed{now, text};
      break;
    }
    default:
      break;
  }
}

void ClassRecord::ApplyCommand(const std::string& command, const SharedText& did, int64_t now) {
  std::string rest = command;
  const std::string name = MsgParameters::extractParameter(rest);
  if (name == "lockClient" || name == "unlockClient") {
    auto session = sessions_.find(IdField(rest));
    if (session != sessions_.end()) session->second.lock = did;
  } else if (name == "closeSession") {
    EndSession(IdField(rest));
  } else if (name == "createChat") {
    pending_chat_ = did;
  } else if (name == "inviteToChat" || name == "ejectFromChat") {
    auto chat = chats_.find(IdField(rest));
    uint32_t session = IdField(rest);
    if (chat != chats_.end() && sessions_.count(session) != 0) chat->second.membership[session] = did;
  } else if (name == "ejectAllFromChat") {
    auto chat = chats_.find(IdField(rest));
    if (chat != chats_.end()) chat->second.membership.clear();
  } else if (name == "sendChat") {
    auto chat = chats_.find(IdField(rest));
    if (chat != chats_.end() && !rest.empty()) {
      chat->second.lines.push_back(Timed{now, did});
      if (chat->second.lines.size() > kChatLines) chat->second.lines.pop_front();
    }
  } else if (name == "closeChat") {
    chats_.erase(IdField(rest));
  } else if (name == "createSurvey" || name == "createSurveyList") {
    pending_survey_ = did;
  } else if (name == "addSessionToSurvey") {
    auto survey = surveys_.find(IdField(rest));
    uint32_t session = IdField(rest);
    if (survey != surveys_.end() && sessions_.count(session) != 0) survey->second.members[session] = did;
  } else if (name == "sendSurvey") {
    auto survey = surveys_.find(IdField(rest));
    if (survey != surveys_.end()) survey->second.sent = did;
  } else if (name == "displaySurveyResults") {
    auto survey = surveys_.find(IdField(rest));
    if (survey != surveys_.end()) survey->second.results = did;
  } else if (name == "closeSurvey") {
    surveys_.erase(IdField(rest));
  } else if (name == "start") {
    MsgParameters::extractParameter(rest);
    names_.clear();
    SetNames(rest);
  } else if (name == "update") {
    SetNames(rest);
  } else if (name == "setWebFilter") {
    web_filter_ = did;
  } else if (name == "setApprovedWebList") {
    approved_list_ = did;
  }
}

void ClassRecord::SetNames(const std::string& json) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return;
  // Members in byte order of their names: of two that reach one key, the last wins.
  for (const std::string& member : root.getMemberNames()) {
    const char* canonical = CanonicalName(member);
    if (canonical == nullptr) continue;
    const Json::Value& value = root[member];
    if (value.isString()) {
      names_[canonical] = value.asString();
    } else if (value.isBool()) {
      names_[canonical] = value.asBool() ? "true" : "false";
    } else if (value.isNull()) {
      names_[canonical] = std::string();
    } else if (value.isInt64() || value.isUInt64() || value.isDouble()) {
      names_[canonical] = value.asString();
    }
  }
}

void ClassRecord::EndSession(uint32_t id) {
  if (sessions_.erase(id) == 0) return;
  for (auto& chat : chats_) chat.second.membership.erase(id);
  for (auto& survey : surveys_) {
    survey.second.members.erase(id);
    survey.second.answers.erase(id);
  }
}

std::vector<uint32_t> ClassRecord::Sessions() const {
  std::vector<uint32_t> ids;
  ids.reserve(sessions_.size());
  for (const auto& session : sessions_) ids.push_back(session.first);
  return ids;
}

void ClassRecord::Snapshot(const std::function<void(const SharedText&, const pp::MessageKey&)>& emit) const {
  const pp::MessageKey plain;
  auto put = [&](const SharedText& text, uint32_t about, uint32_t alsoAbout) {
    if (!text) return;
    pp::MessageKey key;
    key.about = about;
    key.alsoAbout = alsoAbout;
    emit(text, key);
  };
  auto putTimed = [&](const Timed& timed, uint32_t about, uint32_t alsoAbout) {
    if (!timed.text) return;
    put(HostMessage("at", {{"At", std::to_string(static_cast<long long>(timed.at))}}), about, alsoAbout);
    put(timed.text, about, alsoAbout);
  };
  emit(HostMessage("snapshot"), plain);
  if (!names_.empty()) {
    std::string json = "{";
    for (const auto& name : names_) {
      if (json.size() > 1) json += ',';
      json += QuoteJson(name.first);
      json += ':';
      json += QuoteJson(name.second);
    }
    json += '}';
    emit(HostMessage("did", {{"Text", "update:" + json}, {"At", "0"}}), plain);
  }
  put(web_filter_, 0, 0);
  put(approved_list_, 0, 0);
  for (const auto& entry : sessions_) {
    const Session& s = entry.second;
    for (const SharedText* text : {&s.announced, &s.connected, &s.platform, &s.registered, &s.site, &s.lock}) {
      put(*text, entry.first, 0);
    }
    putTimed(s.help, entry.first, 0);
  }
  for (const auto& entry : chats_) {
    const Chat& chat = entry.second;
    put(chat.created, entry.first, 0);
    put(chat.announced, entry.first, 0);
    for (const auto& member : chat.membership) put(member.second, member.first, entry.first);
    for (const Timed& line : chat.lines) putTimed(line, entry.first, 0);
  }
  for (const auto& entry : surveys_) {
    const Survey& survey = entry.second;
    put(survey.created, entry.first, 0);
    put(survey.announced, entry.first, 0);
    for (const auto& member : survey.members) put(member.second, member.first, entry.first);
    put(survey.sent, entry.first, 0);
    for (const auto& answer : survey.answers) putTimed(answer.second, answer.first, entry.first);
    put(survey.results, entry.first, 0);
  }
  emit(HostMessage("ready"), plain);
  for (const auto& entry : sessions_) {
    if (!entry.second.thumbnail) continue;
    pp::MessageKey key;
    key.about = entry.first;
    key.replaceable = true;
    emit(entry.second.thumbnail, key);
  }
}

}  // namespace web
}  // namespace host
