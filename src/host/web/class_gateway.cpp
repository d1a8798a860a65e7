/*
 * Follows each gateway operation from its opening to its answer or end, and builds the message
 * that tells its state. Opened, or a directory query paired in ApplyEvent, adds an entry; later
 * events move it to connected, done or ended. alive_ holds the sessions still running while ops_
 * holds the operations, so an answer can be read after its session is over. room_ is the current
 * room's session, or 0.
 */
#include "host/web/class_gateway.h"

#include <algorithm>
#include <utility>

#include "host/web/json_out.h"
#include "plugin/page/NCCodes.h"

namespace host {
namespace web {

namespace {

ClassRef GatewayRef(uint32_t id) { return ClassRef::Of(ClassRef::kGateway, id); }

// These names must match the kinds given to ClassPairing::DirectoryQuery, which are compared as
// text. Another code, such as a failure, names no kind, and TakeDirectory then falls back on the
// oldest query.
const char* DirectoryKind(int nc) {
  switch (nc) {
    case kEvSchools: return "getSchools";
    case kEvClasses: return "getClasses";
    case kEvStudents: return "getStudents";
    case kEvTeachers: return "getTeachers";
    default: return "";
  }
}

// The answer's rows, each an object of texts.
std::string Rows(const Json::Value& data) {
  JsonArray rows;
  if (!data.isArray()) return rows.Done();
  // The limit counts elements looked at, so those skipped for not being objects use it up too.
  const Json::ArrayIndex count = std::min<Json::ArrayIndex>(data.size(), ClassGateway::kMaxRows);
  for (Json::ArrayIndex i = 0; i < count; ++i) {
    if (data[i].isObject()) rows.Raw(TextsObject(data[i]));
  }
  return rows.Done();
}

}  // namespace

int EndReason(const Event& event) {
  const Json::Value& data = event.Data();
  if (event.nc == kEvGatewayFailure) return data.isObject() ? NumberOf(data["Failure"]) : 0;
  if (event.nc == kEvSocketError) return data.isObject() ? NumberOf(data["SocketError"]) : 0;
  return NumberOf(data);
}

ClassGateway::Op& ClassGateway::Add(uint32_t id, const std::string& kind, ClassChanges* changed) {
  Op& op = ops_[id];
  // An id used again starts afresh, with a new seq that makes it the newest.
  op = Op();
  op.seq = ++seq_;
  op.kind = kind;
  changed->push_back(GatewayRef(id));
  // The entry just added has the highest seq, so it is not the one removed, and the reference
  // returned stays valid: erasing from a map leaves its other elements in place.
  while (ops_.size() > kMaxKept) {
    auto oldest = std::min_element(ops_.begin(), ops_.end(),
                                   [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    changed->push_back(GatewayRef(oldest->first));
    ops_.erase(oldest);
  }
  return ops_[id];
}

void ClassGateway::Opened(uint32_t id, bool room, ClassChanges* changed) {
  if (room) {
    // Opening the same room again does not end it. A room that is replaced gets code 0 and reason
    // 0, as no event brought its end.
    if (room_ != 0 && room_ != id) {
      alive_.erase(room_);
      auto previous = ops_.find(room_);
      if (previous != ops_.end()) {
        previous->second.state = "ended";
        previous->second.ended = true;
        previous->second.code = 0;
        previous->second.reason = 0;
        changed->push_back(GatewayRef(room_));
      }
    }
    room_ = id;
  }
  alive_.insert(id);
  Add(id, room ? "room" : "browse", changed);
}

bool ClassGateway::ApplyEvent(const Event& event, ClassPairing* pairing, ClassChanges* changed,
                              std::vector<Ended>* ended) {
  const uint32_t id = event.id;
  if (id == 0) return false;
  auto found = ops_.find(id);
  // A session not announced by Opened can only be a directory query's. With no query pending, the
  // event is left to the caller.
  if (!Alive(id) && found == ops_.end()) {
    const ClassPairing::Directory asked = pairing->TakeDirectory(DirectoryKind(event.nc));
    if (!asked.asked) return false;
    alive_.insert(id);
    Add(id, asked.kind, changed);
    found = ops_.find(id);
  }
  if (found == ops_.end()) return false;
  Op& op = found->second;
  changed->push_back(GatewayRef(id));
  // The one event that leaves the session running; what follows treats any other code as its last,
  // with an answer or without.
  if (event.nc == kEvConnected) {
    op.state = "connected";
    return true;
  }
  alive_.erase(id);
  if (room_ == id) room_ = 0;
  if (IsClosingAnswer(event.nc)) {
    op.state = "done";
    op.rows = Rows(event.Data());
    return true;
  }
  op.state = "ended";
  op.ended = true;
  op.code = event.nc;
  op.reason = EndReason(event);
  ended->push_back(Ended{id, op.kind, op.code, op.reason});
  return true;
}

// The entry goes too, rather than being marked ended, so Message then answers gatewayGone.
void ClassGateway::Closed(uint32_t id, ClassChanges* changed) {
  alive_.erase(id);
  if (room_ == id) room_ = 0;
  if (ops_.erase(id) != 0) changed->push_back(GatewayRef(id));
}

std::string ClassGateway::Message(uint32_t id) const {
  auto found = ops_.find(id);
  JsonObject message;
  if (found == ops_.end()) return message.Str("Host", "gatewayGone").Num("Id", id).Done();
  const Op& op = found->second;
  message.Str("Host", "gateway").Num("Id", id).Str("Kind", op.kind).Str("State", op.state);
  if (op.rows.empty()) {
    message.Null("Rows");
  } else {
    message.Raw("Rows", op.rows);
  }
  if (op.ended) {
    message.Raw("End", JsonObject().Num("Code", op.code).Num("Reason", op.reason).Done());
  } else {
    message.Null("End");
  }
  return message.Done();
}

std::vector<uint32_t> ClassGateway::Ids() const { return IdsInOrder(ops_, [](const Op& op) { return op.seq; }); }

}  // namespace web
}  // namespace host
