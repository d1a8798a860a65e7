#include "host/web/class_pairing.h"

namespace host {
namespace web {

namespace {

template <typename T>
void Keep(std::deque<T>* list, T item) {
  list->push_back(std::move(item));
  if (list->size() > ClassPairing::kMaxPending) list->pop_front();
}

}  // namespace

int PortOf(int64_t number) { return number >= 1 && number <= 65535 ? static_cast<int>(number) : 0; }

ClassPairing::Connect ParseConnect(const std::string& rest) {
  ClassPairing::Connect connect;
  if (!rest.empty() && rest[0] == '{') {
    // The engine's stand-in when the JSON names no address.
    connect.host = ">?.?.?.?";
    Json::Value root;
    if (ParseJson(rest, &root) && root.isObject()) {
      // In byte order of the names: of two that reach one key, the last wins.
      for (const std::string& member : root.getMemberNames()) {
        std::string text;
        if (!TextOf(root[member], &text)) continue;
        const std::string key = AsciiLower(member);
        if (key == "ipaddress") {
          connect.host = text;
        } else if (key == "port") {
          connect.port = PortOf(NumberAtFront(text));
        }
      }
    }
    return connect;
  }
  const CommandFields fields = ReadCommand("x:" + rest, 0, true);
  connect.host = fields.field;
  connect.port = PortOf(NumberAtFront(fields.rest));
  return connect;
}

bool ClassPairing::ApplyCommand(const CommandFields& command, const SharedText& did) {
  const std::string& name = command.name;
  if (name == "connectClient" || name == "createSession") {
    Connect connect = ParseConnect(command.rest);
    connect.did = did;
    Keep(&connects_, std::move(connect));
    last_maker_ = Maker::kConnect;
  } else if (name == "getSchools" || name == "getClasses" || name == "getStudents" || name == "getTeachers" ||
             name == "browseGateway" || name == "publishRoom") {
    last_maker_ = Maker::kOther;
  } else if (name == "createChat") {
    Keep(&chats_, did);
  } else if (name == "createSurvey" || name == "createSurveyList") {
    Keep(&surveys_, did);
  } else {
    return false;
  }
  return true;
}

ClassPairing::Connect ClassPairing::TakeConnect() {
  last_maker_ = Maker::kNone;
  if (connects_.empty()) return Connect();
  Connect connect = std::move(connects_.front());
  connects_.pop_front();
  return connect;
}

void ClassPairing::Refused() {
  if (last_maker_ == Maker::kConnect && !connects_.empty()) connects_.pop_back();
  last_maker_ = Maker::kNone;
}

SharedText ClassPairing::TakeChat() {
  if (chats_.empty()) return SharedText();
  SharedText did = std::move(chats_.front());
  chats_.pop_front();
  return did;
}

SharedText ClassPairing::TakeSurvey() {
  if (surveys_.empty()) return SharedText();
  SharedText did = std::move(surveys_.front());
  surveys_.pop_front();
  return did;
}

void ClassPairing::Snapshot(const Emit& emit) const {
  for (const Connect& connect : connects_) Put(emit, connect.did, 0);
  for (const SharedText& did : chats_) Put(emit, did, 0);
  for (const SharedText& did : surveys_) Put(emit, did, 0);
}

}  // namespace web
}  // namespace host
