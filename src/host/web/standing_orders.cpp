#include "host/web/standing_orders.h"

#include <iterator>

#include "plugin/controller/MsgParameters.h"

namespace host {
namespace web {

namespace {

// Reads `"digits"` at `at`, as the engine writes an event's numbers.
bool ReadNumber(const std::string& text, size_t* at, uint32_t* value) {
  if (*at >= text.size() || text[*at] != '"') return false;
  uint64_t number = 0;
  size_t digits = 0;
  for (++*at; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
    if (++digits > 10) return false;
    number = number * 10 + static_cast<unsigned>(text[*at] - '0');
  }
  if (digits == 0 || *at >= text.size() || text[*at] != '"' || number > 0xFFFFFFFFu) return false;
  ++*at;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool Follows(const std::string& text, size_t* at, const char* part) {
  const std::string expected(part);
  if (text.compare(*at, expected.size(), expected) != 0) return false;
  *at += expected.size();
  return true;
}

// The event's code and id, and where its head ends: {"NC":"n","ID":"n"
bool ReadHead(const std::string& text, int* nc, uint32_t* id, size_t* end) {
  size_t at = 0;
  uint32_t code = 0;
  if (!Follows(text, &at, "{\"NC\":") || !ReadNumber(text, &at, &code) || code > 1000) return false;
  if (!Follows(text, &at, ",\"ID\":") || !ReadNumber(text, &at, id)) return false;
  *nc = static_cast<int>(code);
  *end = at;
  return true;
}

bool EndsItsSession(int nc) {
  return nc == 3 || nc == 5 || nc == 30 || nc == 60 || nc == 100 || (nc >= 121 && nc <= 124);
}

}  // namespace

void StandingOrders::ApplyCommand(const std::string& command) {
  std::string rest = command;
  const std::string name = MsgParameters::extractParameter(rest);
  // The engine sends a list to every student connected when it takes the command: those
  // that connected before are served by it.
  if (name == "setWebFilter") {
    Served(kFilter);
  } else if (name == "setApprovedWebList") {
    Served(kApproved);
  } else if (name == "closeSession") {
    Forget(static_cast<uint32_t>(MsgParameters::extractParameterAsInt(rest)));
  }
}

void StandingOrders::ApplyEvent(const std::string& text, const pp::MessageKey& key) {
  int nc = 0;
  uint32_t id = 0;
  size_t at = 0;
  if (!ReadHead(text, &nc, &id, &at)) return;
  if (key.ends || EndsItsSession(nc)) {
    Forget(key.about != 0 ? key.about : id);
    return;
  }
  if (nc == 1) {
    // An id taken again names a new connection.
    Forget(id);
    return;
  }
  // A student machine, not a gateway's conversation, which has no "Name".
  if (nc != 4 || id == 0 || !Follows(text, &at, ",\"Data\":{\"Connected\":\"1\",\"Name\":")) return;
  if (!connected_.insert(id).second) return;
  if (set_ != 0) due_[id] = set_;
}

std::vector<std::string> StandingOrders::TakeDue() {
  std::vector<std::string> commands;
  for (const auto& student : due_) {
    const std::string id = std::to_string(student.first);
    if (student.second & kFilter) commands.push_back("sendWebFilter:" + id);
    if (student.second & kApproved) commands.push_back("sendApprovedWebList:" + id);
  }
  due_.clear();
  return commands;
}

void StandingOrders::Forget(uint32_t session) {
  connected_.erase(session);
  due_.erase(session);
}

void StandingOrders::Served(unsigned list) {
  set_ |= list;
  for (auto it = due_.begin(); it != due_.end();) {
    it->second &= ~list;
    it = it->second == 0 ? due_.erase(it) : std::next(it);
  }
}

}  // namespace web
}  // namespace host
