#include "host/web/class_record.h"

namespace host {
namespace web {

namespace {

// Reads the decimal digits at `at` up to a quote.
bool ReadQuotedNumber(const std::string& text, size_t* at, uint32_t* value) {
  uint64_t number = 0;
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

// A thumbnail's id, from the head the engine writes, {"NC":"6","ID":"n" (or "11"): thumbnails
// are most of the traffic, and are not read whole.
bool ThumbnailHead(const std::string& text, uint32_t* id) {
  static const std::string kNc = "{\"NC\":\"";
  static const std::string kId = ",\"ID\":\"";
  if (text.compare(0, kNc.size(), kNc) != 0) return false;
  size_t at = kNc.size();
  uint32_t code = 0;
  if (!ReadQuotedNumber(text, &at, &code) || (code != 6 && code != 11)) return false;
  if (text.compare(at, kId.size(), kId) != 0) return false;
  at += kId.size();
  return ReadQuotedNumber(text, &at, id);
}

bool EndsItsSession(int64_t nc) { return nc == 3 || nc == 5 || nc == 9 || nc == 30 || nc == 100; }
bool AnswersAndEnds(int64_t nc) { return nc == 60 || (nc >= 121 && nc <= 124); }

}  // namespace

void ClassRecord::ApplyEvent(const SharedText& text, const pp::MessageKey&, int64_t now) {
  if (!text) return;
  uint32_t id = 0;
  if (ThumbnailHead(*text, &id)) {
    roster_.Thumbnail(id, text);
    return;
  }
  Json::Value event;
  if (!ParseJson(*text, &event) || !event.isObject()) return;
  const int64_t nc = Num(event["NC"]);
  id = IdOf(Num(event["ID"]));
  const ClassRoster::Session* session = roster_.Find(id);
  const Json::Value& data = event["Data"];
  if (nc == 1) {
    if (id != 0) Announce(id, text, Str(data));
  } else if (EndsItsSession(nc)) {
    if (nc == 3 && id == 0) {
      pairing_.Refused();
    } else if (session != nullptr) {
      End(id, text);
    }
  } else if (AnswersAndEnds(nc)) {
    if (session != nullptr) Remove(id);
  } else if (nc == 6 || nc == 11) {
    roster_.Thumbnail(id, text);
  } else if (nc == 20 || nc == 40) {
    const SharedText asked = nc == 20 ? pairing_.TakeChat() : pairing_.TakeSurvey();
    if (id != 0 && nc == 20) chats_.Create(id, asked, text);
    if (id != 0 && nc == 40) surveys_.Create(id, asked, text);
  } else if (session == nullptr) {
    return;
  } else if (nc == 21 || nc == 22) {
    const uint32_t chat = IdOf(Num(data));
    if (chats_.Exists(chat)) chats_.Membership(chat, id, text);
  } else if (nc == 23) {
    chats_.StudentLine(IdOf(Num(event["ChatID"])), text, now, session->name);
  } else if (nc == 41) {
    surveys_.Answer(IdOf(Num(event["SurveyID"])), id, text, now);
  } else {
    roster_.ApplyEvent(static_cast<int>(nc), id, text, event, now);
  }
}

void ClassRecord::Announce(uint32_t id, const SharedText& text, const std::string& data) {
  Json::Value info;
  const bool object = ParseJson(data, &info) && info.isObject();
  if (roster_.Find(id) != nullptr) Remove(id);
  if (object && info.isMember("publishRoom")) {
    // A new room ends the one before, without a word from the engine.
    if (roster_.Room() != 0) Remove(roster_.Room());
    roster_.Add(id, ClassRoster::Kind::kRoom, text);
  } else if (object && info.isMember("ipAddress")) {
    const bool announcedByRoom = Str(info["autoConnect"]) == "1";
    roster_.AddStudent(id, text, info, announcedByRoom ? ClassPairing::Connect() : pairing_.TakeConnect());
  } else {
    roster_.Add(id, ClassRoster::Kind::kBrowse, text);
  }
}

void ClassRecord::Remove(uint32_t id) {
  chats_.DropSession(id);
  surveys_.DropSession(id);
  roster_.Remove(id);
}

void ClassRecord::End(uint32_t id, const SharedText& text) {
  const ClassRoster::Session* session = roster_.Find(id);
  if (session == nullptr) return;
  if (session->kind != ClassRoster::Kind::kStudent) {
    Remove(id);
    return;
  }
  chats_.DropSession(id);
  surveys_.DropSession(id);
  roster_.EndStudent(id, text);
}

void ClassRecord::ApplyCommand(const std::string& command, const SharedText& did, int64_t now) {
  const CommandFields fields = ReadCommand(command, 0);
  if (names_.ApplyCommand(fields, command, did) || pairing_.ApplyCommand(fields, did) ||
      roster_.ApplyCommand(fields, command, did) || surveys_.ApplyCommand(fields, command, did, roster_) ||
      chats_.ApplyCommand(fields, command, did, now, names_.OperatorName(), roster_)) {
    return;
  }
  if (fields.name == "closeSession") {
    const uint32_t id = IdOf(ReadCommand(command, 1).nums[0]);
    if (roster_.Find(id) != nullptr) Remove(id);
  }
}

void ClassRecord::Snapshot(const Emit& emit) const {
  const pp::MessageKey plain;
  emit(HostMessage("snapshot"), plain);
  names_.Snapshot(emit);
  roster_.SnapshotSessions(emit);
  roster_.SnapshotHelp(emit);
  chats_.Snapshot(emit);
  surveys_.Snapshot(emit);
  pairing_.Snapshot(emit);
  emit(HostMessage("ready"), plain);
  roster_.SnapshotThumbnails(emit);
}

}  // namespace web
}  // namespace host
