#include "host/web/standing_orders.h"

#include <iterator>

#include "host/web/event_head.h"
#include "plugin/controller/MsgParameters.h"
#include "plugin/page/NCCodes.h"

namespace host {
namespace web {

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
  uint32_t code = 0;
  uint32_t id = 0;
  size_t at = 0;
  if (!ReadEventHead(text, &code, &id, &at) || code > 1000) return;
  const int nc = static_cast<int>(code);
  if (key.ends || EndsSession(nc)) {
    Forget(key.about != 0 ? key.about : id);
    return;
  }
  if (nc == 1) {
    // An id taken again names a new connection.
    Forget(id);
    return;
  }
  // A student machine, not a gateway's conversation, which has no "Name".
  static const std::string kStudent = ",\"Data\":{\"Connected\":\"1\",\"Name\":";
  if (nc != 4 || id == 0 || text.compare(at, kStudent.size(), kStudent) != 0) return;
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
