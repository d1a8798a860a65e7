/*
 * Keeps the live students by session id and the tiles they show under, plus a bounded set of ended
 * tiles. A student's key comes from its gateway or address, or is a temporary one until NC 4
 * brings the address. Several live students can share a key; the earliest added shows, and an
 * ended tile is kept only while no live student has its key. Changes to a key must go through
 * Index and Unindex, and each visible change appends a tile reference for pages to be told.
 */
#include "host/web/class_roster.h"

#include <utility>

namespace host {
namespace web {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Decimal digits only, at most `most` of them, as a number; -1 otherwise.
int Digits(const std::string& text, size_t most) {
  // The length limit also keeps the sum within an int: five digits reach 99999 at most.
  if (text.empty() || text.size() > most) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Port 0 means none was given and becomes the default, so an address with the default port written
// out and one without any port get the same key.
std::string KeyOf(const std::string& address, int port) {
  return address + ":" + std::to_string(port != 0 ? port : ClassRoster::kDefaultPort);
}

ClassRef TileRef(const std::string& key) { return ClassRef::Keyed(ClassRef::kTile, key); }

}  // namespace

// Reads four decimal parts with an optional port, ignoring blanks around them. Leading zeros go,
// so a part written "007" becomes "7" and both spellings give one key. A missing port gives 0,
// while a written port of 0 is refused. The outputs are set only on success.
bool SplitAddress(const std::string& text, std::string* address, int* port) {
  size_t begin = 0, end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  const std::string trimmed = text.substr(begin, end - begin);
  const size_t colon = trimmed.find(':');
  int number = 0;
  if (colon != std::string::npos) {
    number = Digits(trimmed.substr(colon + 1), 5);
    if (number < 1 || number > 65535) return false;
  }
  const std::string dotted = trimmed.substr(0, colon);
  std::string plain;
  size_t from = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = dotted.find('.', from);
    // The first three parts must end at a dot and the fourth must not, so both "1.2.3" and a text
    // with five parts are refused.
    if ((part < 3) == (dot == std::string::npos)) return false;
    const int value = Digits(dotted.substr(from, dot == std::string::npos ? std::string::npos : dot - from), 3);
    if (value < 0 || value > 255) return false;
    if (part > 0) plain += '.';
    plain += std::to_string(value);
    from = dot + 1;
  }
  *address = plain;
  *port = number;
  return true;
}

const ClassRoster::Student* ClassRoster::Find(uint32_t id) const {
  auto found = live_.find(id);
  return found == live_.end() ? nullptr : &found->second;
}

ClassRoster::Student* ClassRoster::Live(uint32_t id) {
  auto found = live_.find(id);
  return found == live_.end() ? nullptr : &found->second;
}

// A live student wins over an ended tile. Orders are sorted in the index, so of several live
// students the first entry is the earliest added.
const ClassRoster::Student* ClassRoster::TileOf(const std::string& key) const {
  auto alive = keys_.find(key);
  if (alive != keys_.end() && !alive->second.empty()) return Find(alive->second.begin()->second);
  auto ended = ended_.find(key);
  return ended == ended_.end() ? nullptr : &ended->second;
}

void ClassRoster::Index(const Student& student) { keys_[student.key][student.order] = student.id; }

// Finds the entry by the student's key and order, so it must run before either changes. An emptied
// key is erased, because End takes a key's presence as a sign of another live student and Keys
// reads its first entry.
void ClassRoster::Unindex(const Student& student) {
  auto found = keys_.find(student.key);
  if (found == keys_.end()) return;
  found->second.erase(student.order);
  if (found->second.empty()) keys_.erase(found);
}

// Takes the key by value: callers pass the string stored in ended_order_, and that entry is erased
// here before the key is used again for the change.
void ClassRoster::DropEnded(const std::string key, ClassChanges* changed) {
  auto ended = ended_.find(key);
  if (ended == ended_.end()) return;
  ended_order_.erase(ended->second.endedSeq);
  ended_.erase(ended);
  changed->push_back(TileRef(key));
}

void ClassRoster::Add(uint32_t id, const Json::Value& info, const Connect& connect, ClassChanges* changed) {
  Remove(id, changed);
  Student student;
  student.id = id;
  student.order = ++order_;
  const std::string host = TextOf(info["ipAddress"]);
  student.gateway = TextOf(info["gateway"]);
  std::string address;
  int address_port = 0;
  // Behind a gateway the host is not a direct address, so it is kept as text and not split.
  const bool direct = student.gateway.empty() && SplitAddress(host, &address, &address_port);
  // The port its connect asked for when that connect names the same host (the default when
  // it asked for none), else the one its address carries; without either, its NC 4 says.
  const bool paired = connect.asked && connect.host == host;
  student.address = direct ? address : host;
  student.port = paired && connect.port != 0 ? connect.port : address_port;
  if (!student.gateway.empty()) {
    student.key = student.gateway + "/" + host;
  } else if (direct && (paired || address_port != 0)) {
    // Needs a port known from the connect or the address. A paired connect that asked for none
    // leaves 0 here, which KeyOf and the next line both turn into the default.
    student.key = KeyOf(address, student.port);
    if (student.port == 0) student.port = kDefaultPort;
  } else {
    student.key = "#" + std::to_string(id);
    student.awaiting = true;
  }
  // A student who comes back replaces the ended tile under the same key.
  DropEnded(student.key, changed);
  Index(student);
  changed->push_back(TileRef(student.key));
  live_[id] = std::move(student);
}

void ClassRoster::Remove(uint32_t id, ClassChanges* changed) {
  auto found = live_.find(id);
  if (found == live_.end()) return;
  Unindex(found->second);
  changed->push_back(TileRef(found->second.key));
  live_.erase(found);
}

void ClassRoster::End(uint32_t id, int code, int reason, ClassChanges* changed) {
  auto found = live_.find(id);
  if (found == live_.end()) return;
  Student student = std::move(found->second);
  // The student leaves the index before the count below, which would otherwise find the student
  // itself.
  Unindex(student);
  live_.erase(found);
  changed->push_back(TileRef(student.key));
  if (keys_.count(student.key) != 0) return;  // another student alive shows there
  DropEnded(student.key, changed);
  // What an ended tile shows: its end, no help request.
  student.ended = true;
  student.connected = false;
  student.endCode = code;
  student.endReason = reason;
  student.help = false;
  student.endedSeq = ++ended_seq_;
  ended_order_[student.endedSeq] = student.key;
  const std::string key = student.key;
  ended_[key] = std::move(student);
  // Sequence numbers only grow, so the first entry is the tile that ended longest ago, and it
  // makes room for the new one.
  if (ended_.size() > kMaxEnded) DropEnded(ended_order_.begin()->second, changed);
}

// Moves a live student to another key, keeping its order and so its place in the list. The old key
// is reported here, for pages to remove or redraw that tile; the caller reports the new one.
void ClassRoster::Rekey(Student* student, const std::string& key, ClassChanges* changed) {
  Unindex(*student);
  changed->push_back(TileRef(student->key));
  student->key = key;
  DropEnded(key, changed);
  Index(*student);
}

void ClassRoster::ApplyEvent(const Event& event, int64_t now, ClassChanges* changed) {
  Student* student = Live(event.id);
  if (student == nullptr) return;
  const Json::Value& data = event.Data();
  const Json::Value none;
  const Json::Value& fields = data.isObject() ? data : none;
  switch (event.nc) {
    case 4: {
      student->connected = true;
      student->name = TextOf(fields["Name"]);
      student->user = TextOf(fields["UserName"]);
      std::string address;
      int port = 0;
      // Only a student still awaiting its address is rekeyed; for others NC 4 updates the names
      // and leaves the key alone. If the address does not parse, the temporary key stays.
      if (student->awaiting && SplitAddress(TextOf(fields["IPAddress"]), &address, &port)) {
        student->awaiting = false;
        student->address = address;
        student->port = port != 0 ? port : kDefaultPort;
        Rekey(student, KeyOf(address, port), changed);
      }
      break;
    }
    case 8:
      student->registration = true;
      student->asked = false;
      student->answered = true;
      student->answer = TextsObject(data);
      break;
    case 12:
      student->hasPlatform = true;
      student->platform = NumberOf(fields["Platform"]);
      break;
    case 71:
      student->site = true;
      student->url = TextOf(fields["URL"]);
      student->title = TextOf(fields["Title"]);
      student->siteAt = now;
      break;
    case 80:
      // A newer hand replaces the older.
      student->help = true;
      student->helpName = TextOf(fields["Name"]);
      student->helpMessage = TextOf(fields["Message"]);
      student->helpAt = now;
      // The counter is shared by all students, so it also gives the order in which requests came.
      student->helpSeq = ++help_seq_;
      break;
    case 81:
      // A cancel with no request up returns before the change is added, so pages are not sent an
      // identical tile.
      if (!student->help) return;
      student->help = false;
      break;
    case 235:
      student->hasAgent = true;
      student->agent = TextOf(data);
      break;
    default:
      return;
  }
  changed->push_back(TileRef(student->key));
}

void ClassRoster::Lock(uint32_t id, bool locked, ClassChanges* changed) {
  Student* student = Live(id);
  if (student == nullptr) return;
  student->locked = locked;
  changed->push_back(TileRef(student->key));
}

void ClassRoster::AskRegistration(uint32_t id, const std::string& request, ClassChanges* changed) {
  Student* student = Live(id);
  if (student == nullptr) return;
  student->registration = true;
  student->asked = true;
  student->request = request;
  changed->push_back(TileRef(student->key));
}

// Only the asking ends; the registration and any answer already received stay on the tile.
void ClassRoster::CancelRegistration(uint32_t id, ClassChanges* changed) {
  Student* student = Live(id);
  if (student == nullptr || !student->registration) return;
  student->asked = false;
  changed->push_back(TileRef(student->key));
}

void ClassRoster::ClearHelp(uint32_t id, ClassChanges* changed) {
  Student* student = Live(id);
  if (student == nullptr || !student->help) return;
  student->help = false;
  changed->push_back(TileRef(student->key));
}

void ClassRoster::RemoveEnded(const std::string& key, ClassChanges* changed) { DropEnded(key, changed); }

void ClassRoster::RemoveAllEnded(ClassChanges* changed) {
  while (!ended_order_.empty()) DropEnded(ended_order_.begin()->second, changed);
}

// Ended tiles come first, in the order they ended, then live ones by their earliest student. If
// key A holds orders 5 and 9 and key B holds 7, A comes before B, and A is listed once.
std::vector<std::string> ClassRoster::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(ended_.size() + keys_.size());
  for (const auto& ended : ended_order_) keys.push_back(ended.second);
  std::map<uint64_t, const std::string*> alive;
  for (const auto& key : keys_) alive[key.second.begin()->first] = &key.first;
  for (const auto& key : alive) keys.push_back(*key.second);
  return keys;
}

std::vector<uint32_t> ClassRoster::Ids() const {
  std::vector<uint32_t> ids;
  ids.reserve(live_.size());
  for (const auto& student : live_) ids.push_back(student.first);
  return ids;
}

}  // namespace web
}  // namespace host
