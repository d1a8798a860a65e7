#include "host/web/class_roster.h"

#include <algorithm>
#include <utility>

namespace host {
namespace web {

namespace {

constexpr int kDefaultPort = 5405;

bool AllDigits(const std::string& text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dotted IPv4 address with an optional port, as the page reads one (addresses.js,
// splitAddress): the address written plainly ("010.0.0.5" is 10.0.0.5), port 0 when none.
bool SplitAddress(const std::string& text, std::string* host, int* port) {
  const std::string trimmed = JsTrim(text);
  const size_t colon = trimmed.find(':');
  const std::string address = trimmed.substr(0, colon);
  if (address.empty()) return false;
  *port = 0;
  if (colon != std::string::npos) {
    const std::string digits = trimmed.substr(colon + 1);
    if (!AllDigits(digits, 5) || std::stoi(digits) < 1 || std::stoi(digits) > 65535) return false;
    *port = std::stoi(digits);
  }
  std::string plain;
  size_t from = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = address.find('.', from);
    if ((part < 3) == (dot == std::string::npos)) return false;
    const std::string number = address.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (!AllDigits(number, 3) || std::stoi(number) > 255) return false;
    if (part > 0) plain += '.';
    plain += std::to_string(std::stoi(number));
    from = dot + 1;
  }
  *host = plain;
  return true;
}

void Keep(ClassRoster::Ordered* slot, uint64_t* seq, const SharedText& text) {
  slot->seq = ++*seq;
  slot->text = text;
}

}  // namespace

const ClassRoster::Session* ClassRoster::Find(uint32_t id) const {
  auto session = sessions_.find(id);
  return session == sessions_.end() ? nullptr : &session->second;
}

void ClassRoster::AddStudent(uint32_t id, const SharedText& announced, const Json::Value& info,
                             const ClassPairing::Connect& connect) {
  Session session;
  session.id = id;
  session.seq = ++seq_;
  session.kind = Kind::kStudent;
  session.connect = connect.did;
  session.announced = announced;
  const std::string host = Str(info["ipAddress"]);
  const std::string gateway = Str(info["gateway"]);
  std::string address;
  int address_port = 0;
  const bool direct = gateway.empty() && SplitAddress(host, &address, &address_port);
  // The port its connect asked for when that connect names the same host (the default when
  // it asked for none), else the one its address carries; without either, its NC 4 says.
  const bool paired = connect.did && connect.host == host;
  const int port = paired && connect.port != 0 ? connect.port : address_port;
  if (!gateway.empty()) {
    session.tile = gateway + "/" + host;
  } else if (direct && (paired || address_port != 0)) {
    session.tile = address + ":" + std::to_string(port != 0 ? port : kDefaultPort);
  } else {
    session.tile = "#" + std::to_string(id);
    session.awaiting = true;
  }
  DropEnded(session.tile);
  sessions_[id] = std::move(session);
}

void ClassRoster::Add(uint32_t id, Kind kind, const SharedText& announced) {
  Session session;
  session.id = id;
  session.seq = ++seq_;
  session.kind = kind;
  session.announced = announced;
  session.tile = "#" + std::to_string(id);
  sessions_[id] = std::move(session);
  if (kind == Kind::kRoom) room_ = id;
}

void ClassRoster::Remove(uint32_t id) {
  sessions_.erase(id);
  if (room_ == id) room_ = 0;
}

bool ClassRoster::LiveStudentAt(const std::string& tile) const {
  for (const auto& entry : sessions_) {
    if (entry.second.kind == Kind::kStudent && entry.second.tile == tile) return true;
  }
  return false;
}

void ClassRoster::DropEnded(const std::string& tile) {
  auto ended = ended_.find(tile);
  if (ended == ended_.end()) return;
  ended_order_.erase(ended->second.seq);
  ended_.erase(ended);
}

void ClassRoster::EndStudent(uint32_t id, const SharedText& end) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Session session = std::move(found->second);
  Remove(id);
  if (LiveStudentAt(session.tile)) return;
  DropEnded(session.tile);
  // What an ended tile shows: no help request, no picture.
  session.help = Ordered();
  session.thumbnail.reset();
  session.end = end;
  session.seq = ++seq_;
  ended_order_[session.seq] = session.tile;
  const std::string tile = session.tile;
  ended_[tile] = std::move(session);
  if (ended_.size() > kMaxEnded) DropEnded(ended_order_.begin()->second);
}

bool ClassRoster::ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did) {
  const std::string& name = command.name;
  const bool forSession = name == "lockClient" || name == "unlockClient" || name == "studentRegister" ||
                          name == "cancelRegister" || name == "sendActionCommand";
  if (forSession) {
    const CommandFields fields = ReadCommand(text, 2);
    auto found = sessions_.find(IdOf(fields.nums[0]));
    if (found == sessions_.end()) return true;
    Session& session = found->second;
    if (name == "lockClient" || name == "unlockClient") {
      session.lock = did;
    } else if (name == "studentRegister") {
      Keep(&session.asked, &seq_, did);
    } else if (name == "cancelRegister") {
      // Withdraws only a registration that is there.
      if (session.asked.text || session.answered.text) Keep(&session.cancelled, &seq_, did);
    } else if (fields.nums[1] == 7) {
      session.help = Ordered();
    }
    return true;
  }
  if (name == "removeEndedTile") {
    DropEnded(command.rest);
  } else if (name == "removeEndedTiles") {
    ended_.clear();
    ended_order_.clear();
  } else {
    return false;
  }
  return true;
}

void ClassRoster::ApplyEvent(int nc, uint32_t id, const SharedText& text, const Json::Value& event, int64_t now) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Session& session = found->second;
  switch (nc) {
    case 4: {
      session.connected = text;
      if (session.kind != Kind::kStudent) break;
      const Json::Value& data = event["Data"];
      session.name = data.isObject() ? Str(data["Name"]) : std::string();
      std::string address;
      int port = 0;
      if (session.awaiting && data.isObject() && SplitAddress(Str(data["IPAddress"]), &address, &port)) {
        session.tile = address + ":" + std::to_string(port != 0 ? port : kDefaultPort);
        session.awaiting = false;
        session.keyed = text;
        DropEnded(session.tile);
      }
      break;
    }
    case 8: Keep(&session.answered, &seq_, text); break;
    case 12: session.platform = text; break;
    case 71: session.site = text; break;
    case 235: session.agent = text; break;
    case 80:
      Keep(&session.help, &seq_, text);
      session.help_at = now;
      break;
    case 81: session.help = Ordered(); break;
    default: break;
  }
}

void ClassRoster::Thumbnail(uint32_t id, const SharedText& text) {
  auto found = sessions_.find(id);
  if (found != sessions_.end()) found->second.thumbnail = text;
}

std::vector<uint32_t> ClassRoster::Ids() const {
  std::vector<uint32_t> ids;
  ids.reserve(sessions_.size());
  for (const auto& session : sessions_) ids.push_back(session.first);
  return ids;
}

void ClassRoster::EmitSession(const Emit& emit, const Session& session, uint32_t about) {
  for (const SharedText* text : {&session.connect, &session.announced, &session.keyed}) Put(emit, *text, about);
  if (session.connected != session.keyed) Put(emit, session.connected, about);
  for (const SharedText* text : {&session.platform, &session.site, &session.agent, &session.lock}) {
    Put(emit, *text, about);
  }
  // The registration's messages in the order they came: each of them decides a part of it.
  std::vector<const Ordered*> registration = {&session.asked, &session.cancelled, &session.answered};
  std::sort(registration.begin(), registration.end(),
            [](const Ordered* a, const Ordered* b) { return a->seq < b->seq; });
  for (const Ordered* message : registration) Put(emit, message->text, about);
}

void ClassRoster::SnapshotSessions(const Emit& emit) const {
  // Ended students first, so that a live session later given the same id is not touched;
  // their messages are about no session, so that nothing withdraws them.
  for (const auto& order : ended_order_) {
    const Session& session = ended_.at(order.second);
    EmitSession(emit, session, 0);
    Put(emit, session.end, 0);
  }
  std::vector<const Session*> live;
  for (const auto& entry : sessions_) live.push_back(&entry.second);
  std::sort(live.begin(), live.end(), [](const Session* a, const Session* b) { return a->seq < b->seq; });
  for (const Session* session : live) EmitSession(emit, *session, session->id);
}

void ClassRoster::SnapshotHelp(const Emit& emit) const {
  std::vector<const Session*> raised;
  for (const auto& entry : sessions_) {
    if (entry.second.help.text) raised.push_back(&entry.second);
  }
  std::sort(raised.begin(), raised.end(),
            [](const Session* a, const Session* b) { return a->help.seq < b->help.seq; });
  for (const Session* session : raised) {
    Put(emit, HostMessage("at", {{"At", std::to_string(static_cast<long long>(session->help_at))}}), session->id);
    Put(emit, session->help.text, session->id);
  }
}

void ClassRoster::SnapshotThumbnails(const Emit& emit) const {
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
