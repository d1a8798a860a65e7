#include "host/web/class_chats.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "nc_korvath/protocol/classroom_packets.h"

namespace host {
namespace web {

std::string ClassChats::AsSent(const std::string& command) {
  if (command.compare(0, 9, "sendChat:") != 0) return command;
  const CommandFields fields = ReadCommand(command, 1);
  return command.substr(0, command.size() - fields.rest.size()) + korvath::sentChatText(fields.rest);
}

void ClassChats::Create(uint32_t id, const SharedText& created, const SharedText& announced) {
  Chat chat;
  chat.seq = ++seq_;
  chat.created = created;
  chat.announced = announced;
  chats_[id] = std::move(chat);
}

bool ClassChats::ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did,
                              int64_t now, const std::string& as, const ClassRoster& roster) {
  const std::string& name = command.name;
  if (name == "inviteToChat" || name == "ejectFromChat") {
    const CommandFields fields = ReadCommand(text, 2);
    const uint32_t session = IdOf(fields.nums[1]);
    auto chat = chats_.find(IdOf(fields.nums[0]));
    if (chat == chats_.end()) return true;
    if (name == "ejectFromChat") {
      chat->second.members.erase(session);
    } else if (roster.Find(session) != nullptr) {
      Membership(chat->first, session, did);
    }
  } else if (name == "sendChat") {
    const CommandFields fields = ReadCommand(text, 1);
    auto chat = chats_.find(IdOf(fields.nums[0]));
    if (chat != chats_.end() && !fields.rest.empty()) AddLine(&chat->second, Line{now, as, did});
  } else if (name == "ejectAllFromChat") {
    auto chat = chats_.find(IdOf(ReadCommand(text, 1).nums[0]));
    if (chat != chats_.end()) chat->second.members.clear();
  } else if (name == "closeChat") {
    chats_.erase(IdOf(ReadCommand(text, 1).nums[0]));
  } else {
    return false;
  }
  return true;
}

void ClassChats::Membership(uint32_t chat, uint32_t session, const SharedText& text) {
  auto found = chats_.find(chat);
  if (found == chats_.end()) return;
  Member& member = found->second.members[session];
  if (member.seq == 0) member.seq = ++seq_;
  member.text = text;
}

void ClassChats::StudentLine(uint32_t chat, const SharedText& text, int64_t now, const std::string& as) {
  auto found = chats_.find(chat);
  if (found != chats_.end()) AddLine(&found->second, Line{now, as, text});
}

void ClassChats::AddLine(Chat* chat, Line line) {
  chat->lines.push_back(std::move(line));
  if (chat->lines.size() > kLines) chat->lines.pop_front();
}

void ClassChats::DropSession(uint32_t session) {
  for (auto& chat : chats_) chat.second.members.erase(session);
}

void ClassChats::Snapshot(const Emit& emit) const {
  std::vector<std::pair<uint32_t, const Chat*>> chats;
  for (const auto& entry : chats_) chats.emplace_back(entry.first, &entry.second);
  std::sort(chats.begin(), chats.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
  for (const auto& entry : chats) {
    const uint32_t id = entry.first;
    const Chat& chat = *entry.second;
    Put(emit, chat.created, id);
    Put(emit, chat.announced, id);
    std::vector<std::pair<uint32_t, const Member*>> members;
    for (const auto& member : chat.members) members.emplace_back(member.first, &member.second);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
    for (const auto& member : members) Put(emit, member.second->text, member.first, id);
    for (const Line& line : chat.lines) {
      Put(emit, HostMessage("at", {{"At", std::to_string(static_cast<long long>(line.at))}, {"As", line.as}}), id);
      Put(emit, line.text, id);
    }
  }
}

}  // namespace web
}  // namespace host
