/*
 * Holds the open chats in memory and tells callers what each change affects. A method that changes
 * a chat appends refs to `changed`, and membership changes put sessions in `touched`, so messages
 * and places can be read again through Message, LinesAfter and PlaceOf. Chats and members draw
 * their order from one counter, seq_, while line_seq_ numbers the lines of all chats together. A
 * student's line must first pass its session's bucket in Take; refused lines are counted there and
 * reported through Settle. A chat id that is not open changes nothing, except in Create.
 */
#include "host/web/class_chats.h"

#include <algorithm>
#include <utility>

#include "host/web/json_out.h"

namespace host {
namespace web {

namespace {

ClassRef ChatRef(uint32_t chat) { return ClassRef::Of(ClassRef::kChat, chat); }

// A member that left stays in the map, so Message still lists it, but it no longer counts for
// PlaceOf. The text is compared, since equal states may be different pointers.
bool InChat(const char* state) { return std::string(state) != "left"; }

}  // namespace

// An id already in use is replaced whole, its members and lines with it, which is why the lines
// are reported as changed too.
void ClassChats::Create(uint32_t id, const std::string& name, const std::string& tag, ClassChanges* changed) {
  Chat chat;
  chat.seq = ++seq_;
  chat.name = name;
  chat.tag = tag;
  chats_[id] = std::move(chat);
  changed->push_back(ChatRef(id));
  changed->push_back(ClassRef::Of(ClassRef::kChatLines, id));
}

void ClassChats::SetMember(uint32_t chat, uint32_t session, const char* state, ClassChanges* changed,
                           std::vector<uint32_t>* touched) {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  Member& member = found->second.members[session];
  // Zero marks an entry that operator[] has just made. A student that left and joins again keeps
  // its first seq, and so its place in the members' order.
  if (member.seq == 0) member.seq = ++seq_;
  // Only the pointer is kept: the text behind `state` must outlive the member, as a string literal
  // does.
  member.state = state;
  changed->push_back(ChatRef(chat));
  touched->push_back(session);
}

void ClassChats::Eject(uint32_t chat, uint32_t session, ClassChanges* changed, std::vector<uint32_t>* touched) {
  auto found = chats_.find(chat);
  // Unlike leaving, ejecting removes the entry, so a student invited again later gets a new seq
  // and comes last. Ejecting one that is no member reports nothing.
  if (found == chats_.end() || found->second.members.erase(session) == 0) return;
  changed->push_back(ChatRef(chat));
  touched->push_back(session);
}

void ClassChats::EjectAll(uint32_t chat, ClassChanges* changed, std::vector<uint32_t>* touched) {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  for (const auto& member : found->second.members) touched->push_back(member.first);
  found->second.members.clear();
  changed->push_back(ChatRef(chat));
}

void ClassChats::Close(uint32_t chat, ClassChanges* changed, std::vector<uint32_t>* touched,
                       std::vector<Dropped>* dropped) {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  for (const auto& member : found->second.members) {
    touched->push_back(member.first);
    // Drops are told now rather than waiting for Tick. The bucket itself stays, so closing a chat
    // does not refill a student's allowance.
    Settle(member.first, dropped);
  }
  chats_.erase(found);
  changed->push_back(ChatRef(chat));
  changed->push_back(ClassRef::Of(ClassRef::kChatLines, chat));
}

void ClassChats::DropSession(uint32_t session, ClassChanges* changed, std::vector<Dropped>* dropped) {
  for (auto& chat : chats_) {
    if (chat.second.members.erase(session) != 0) changed->push_back(ChatRef(chat.first));
  }
  // Settle reads the count from the bucket, so it has to run before the bucket is erased.
  Settle(session, dropped);
  buckets_.erase(session);
}

void ClassChats::AddLine(uint32_t chat, Chat* found, SharedText message, uint64_t seq, ClassChanges* changed) {
  found->lines.push_back(Line{seq, std::move(message)});
  if (found->lines.size() > kLines) found->lines.pop_front();
  changed->push_back(ClassRef::Of(ClassRef::kChatLines, chat));
}

// Teacher lines skip the bucket and carry Id 0 and no machine; an empty text adds nothing and uses
// no number.
void ClassChats::TeacherLine(uint32_t chat, const std::string& text, const std::string& as, int64_t now,
                             ClassChanges* changed) {
  auto found = chats_.find(chat);
  if (found == chats_.end() || text.empty()) return;
  const uint64_t seq = ++line_seq_;
  JsonObject line;
  line.Str("Host", "chatLine").Num("Chat", chat).Num("Seq", static_cast<int64_t>(seq)).Str("Who", "teacher");
  line.Num("Id", 0).Str("Name", as).Str("Machine", "").Str("Text", text).Num("At", now);
  AddLine(chat, &found->second, std::make_shared<const std::string>(line.Done()), seq, changed);
}

void ClassChats::StudentLine(uint32_t chat, uint32_t session, const std::string& name, const std::string& machine,
                             const std::string& text, int64_t now, ClassChanges* changed,
                             std::vector<Dropped>* dropped) {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  // Taken after the chat is found and before a number is drawn: a line to a chat that is not open
  // costs no allowance, and a refused line leaves no gap in the seqs.
  if (!Take(session, now, dropped)) return;
  const uint64_t seq = ++line_seq_;
  JsonObject line;
  line.Str("Host", "chatLine").Num("Chat", chat).Num("Seq", static_cast<int64_t>(seq)).Str("Who", "student");
  line.Num("Id", session).Str("Name", name.empty() ? machine : name).Str("Machine", machine).Str("Text", text);
  line.Num("At", now);
  AddLine(chat, &found->second, std::make_shared<const std::string>(line.Done()), seq, changed);
}

// A token bucket: it starts with 20 lines and regains one per 1000 ms, up to 20. After 20 lines in
// the same millisecond the 21st is refused; one 500 ms later finds 0.5 and is refused too, and one
// 500 ms after that finds 1.0 and passes. A clock that stands still or goes back adds nothing.
bool ClassChats::Take(uint32_t session, int64_t now, std::vector<Dropped>* dropped) {
  Bucket& bucket = buckets_[session];
  if (bucket.at != 0 && now > bucket.at) {
    bucket.lines = std::min<double>(kBurstLines, bucket.lines + static_cast<double>(now - bucket.at) / kLineEveryMs);
  }
  bucket.at = now;
  if (bucket.lines < 1) {
    ++bucket.dropped;
    dropping_.insert(session);
    return false;
  }
  bucket.lines -= 1;
  // A line that passes ends the run of drops, so their count is told at once.
  Settle(session, dropped);
  return true;
}

void ClassChats::Tick(int64_t now, std::vector<Dropped>* dropped) {
  for (auto it = dropping_.begin(); it != dropping_.end();) {
    // The iterator moves on before Settle erases this session from dropping_, which would
    // invalidate it. `at` is the time of the last attempt, refused or not, so a student must be
    // silent for a full second here.
    const uint32_t session = *it++;
    auto bucket = buckets_.find(session);
    if (bucket == buckets_.end() || now - bucket->second.at >= kLineEveryMs) Settle(session, dropped);
  }
}

void ClassChats::Settle(uint32_t session, std::vector<Dropped>* dropped) {
  dropping_.erase(session);
  auto bucket = buckets_.find(session);
  // The count is zeroed once told, so a run of drops is reported a single time however many
  // callers settle it.
  if (bucket == buckets_.end() || bucket->second.dropped == 0) return;
  dropped->push_back(Dropped{session, bucket->second.dropped});
  bucket->second.dropped = 0;
}

ClassChats::Place ClassChats::PlaceOf(uint32_t session) const {
  Place place;
  uint64_t newest = 0;
  for (const auto& chat : chats_) {
    auto member = chat.second.members.find(session);
    // The chat's seq decides, not when the student joined: invited to the chat with seq 7 and
    // joined in the one with seq 3, it is placed in the first, as invited.
    if (member == chat.second.members.end() || !InChat(member->second.state) || chat.second.seq < newest) continue;
    newest = chat.second.seq;
    place.chat = chat.first;
    place.member = member->second.state;
  }
  return place;
}

std::string ClassChats::Message(uint32_t chat) const {
  auto found = chats_.find(chat);
  JsonObject message;
  if (found == chats_.end()) return message.Str("Host", "chatGone").Num("Id", chat).Done();
  const Chat& open = found->second;
  JsonArray members;
  for (uint32_t member : IdsInOrder(open.members, [](const Member& m) { return m.seq; })) {
    members.Raw(JsonObject().Num("Id", member).Str("State", open.members.at(member).state).Done());
  }
  message.Str("Host", "chat").Num("Id", chat).Str("Name", open.name).Str("Tag", open.tag).Raw("Members", members.Done());
  return message.Done();
}

// Seqs start at 1, so an `after` of 0 gives all the lines kept. With nothing newer `*last` is left
// as it was, and the caller must have set it.
void ClassChats::LinesAfter(uint32_t chat, uint64_t after, std::vector<SharedText>* lines, uint64_t* last) const {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  for (const Line& line : found->second.lines) {
    if (line.seq <= after) continue;
    lines->push_back(line.message);
    *last = line.seq;
  }
}

std::vector<uint32_t> ClassChats::Ids() const {
  return IdsInOrder(chats_, [](const Chat& chat) { return chat.seq; });
}

}  // namespace web
}  // namespace host
