/*
 * Queues what was asked until an event of the engine can be matched to it. Connects, chats and
 * surveys are matched by order alone, the oldest first, and directory queries by kind where
 * possible. last_maker_ tells which sort of command last asked for a session, so that Refused can
 * withdraw it. Taking from an empty queue gives a default item.
 */
#include "host/web/class_pairing.h"

#include <utility>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "plugin/controller/MsgParameters.h"
#include "plugin/controller/jsonUtil.h"

namespace host {
namespace web {

namespace {

// Beyond kMaxPending the oldest item is forgotten, so commands that get no answer cannot pile up.
template <typename T>
void Keep(std::deque<T>* list, T item) {
  list->push_back(std::move(item));
  if (list->size() > ClassPairing::kMaxPending) list->pop_front();
}

// 0 stands for no usable port: 70000 gives 0.
int PortOf(int number) { return number >= 1 && number <= 65535 ? number : 0; }

}  // namespace

void ClassPairing::Connect(const std::string& rest) {
  ClassRoster::Connect connect;
  connect.asked = true;
  // The command comes either as a JSON object or as plain fields, host first and then an optional
  // port.
  if (!rest.empty() && rest[0] == '{') {
    boost::shared_ptr<korvath::CDataObject> read = korvath::CDataObject::create(korvath::CObject::Null, "");
    if (read) {
      JSonUtil::ExtractData(rest, read);
      connect.host = read->getTaggedVal(korvath::tagAddress, std::string());
      connect.port = PortOf(read->getTaggedVal(korvath::tagPort, 0));
    }
  } else {
    std::string fields = rest;
    connect.host = MsgParameters::extractParameter(fields);
    if (!fields.empty()) connect.port = PortOf(MsgParameters::numberOf(fields));
  }
  Keep(&connects_, std::move(connect));
  last_maker_ = Maker::kConnect;
}

void ClassPairing::DirectoryQuery(const std::string& kind) {
  Keep(&directory_, Directory{true, kind});
  last_maker_ = Maker::kDirectory;
}

// Keeps a refusal of this session from withdrawing a connect or query queued earlier.
void ClassPairing::OtherSession() { last_maker_ = Maker::kOther; }

void ClassPairing::Chat(const std::string& tag, const std::string& name) { Keep(&chats_, Made{true, tag, name}); }

void ClassPairing::Survey(const std::string& tag, const std::string& text) { Keep(&surveys_, Made{true, tag, text}); }

ClassRoster::Connect ClassPairing::TakeConnect() {
  last_maker_ = Maker::kNone;
  if (connects_.empty()) return ClassRoster::Connect();
  ClassRoster::Connect connect = std::move(connects_.front());
  connects_.pop_front();
  return connect;
}

// Removes from the back, since the refused command is the newest, while older ones may still await
// their events. The reset keeps a second refusal from removing another.
void ClassPairing::Refused() {
  if (last_maker_ == Maker::kConnect && !connects_.empty()) connects_.pop_back();
  if (last_maker_ == Maker::kDirectory && !directory_.empty()) directory_.pop_back();
  last_maker_ = Maker::kNone;
}

ClassPairing::Made ClassPairing::TakeChat() {
  if (chats_.empty()) return Made();
  Made made = std::move(chats_.front());
  chats_.pop_front();
  return made;
}

ClassPairing::Made ClassPairing::TakeSurvey() {
  if (surveys_.empty()) return Made();
  Made made = std::move(surveys_.front());
  surveys_.pop_front();
  return made;
}

ClassPairing::Directory ClassPairing::TakeDirectory(const std::string& kind) {
  // Starting at the front makes the oldest query the fallback when no kind matches. With
  // getSchools and getClasses pending, "getClasses" takes the second, and a kind not pending takes
  // getSchools.
  auto found = directory_.begin();
  for (auto it = directory_.begin(); it != directory_.end(); ++it) {
    if (it->kind == kind) {
      found = it;
      break;
    }
  }
  if (found == directory_.end()) return Directory();
  Directory directory = std::move(*found);
  directory_.erase(found);
  return directory;
}

}  // namespace web
}  // namespace host
