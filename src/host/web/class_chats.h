#ifndef HOST_WEB_CLASS_CHATS_H
#define HOST_WEB_CLASS_CHATS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "host/web/class_roster.h"
#include "host/web/class_values.h"

namespace host {
namespace web {

// The open chats as every page keeps them (console/src/lib/class/chats.js): for each, the
// command that made it, its NC 20, the last message about each member (inviteToChat, NC 21,
// NC 22) in the order the members came, and its last lines with their times and the names
// their senders went by then.
class ClassChats {
 public:
  // Lines kept per chat.
  static constexpr size_t kLines = 100;

  // A command as it reaches the students: a sendChat's line as far as its packet carries it,
  // so that the pages and the record keep what was sent; any other command as it is.
  static std::string AsSent(const std::string& command);

  // NC 20 with a new id, for the createChat it answers (none when there was none).
  void Create(uint32_t id, const SharedText& created, const SharedText& announced);
  // A command about a chat; false when it is none of these. `as` is the teacher's name now.
  bool ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did, int64_t now,
                    const std::string& as, const ClassRoster& roster);
  // NC 21 or NC 22 of a live session, NC 23 of one with the name its machine has now.
  void Membership(uint32_t chat, uint32_t session, const SharedText& text);
  void StudentLine(uint32_t chat, const SharedText& text, int64_t now, const std::string& as);
  bool Exists(uint32_t chat) const { return chats_.count(chat) != 0; }
  // The session has gone: it leaves every chat.
  void DropSession(uint32_t session);

  void Snapshot(const Emit& emit) const;

 private:
  struct Member {
    uint64_t seq = 0;  // when it became a member
    SharedText text;
  };
  struct Line {
    int64_t at = 0;
    std::string as;
    SharedText text;
  };
  struct Chat {
    uint64_t seq = 0;
    SharedText created, announced;
    std::map<uint32_t, Member> members;
    std::deque<Line> lines;
  };

  void AddLine(Chat* chat, Line line);

  std::map<uint32_t, Chat> chats_;
  uint64_t seq_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_CHATS_H
