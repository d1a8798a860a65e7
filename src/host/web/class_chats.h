#ifndef HOST_WEB_CLASS_CHATS_H
#define HOST_WEB_CLASS_CHATS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/web/class_ref.h"

namespace host {
namespace web {

// The open chats: their names, their members (invited, joined, left) in the order they came,
// and their last lines, each kept as the message that tells a page of it. A student is in the
// newest chat (in the order made) that it was invited into or joined and has not left or been
// ejected from. A student that writes lines faster than the class takes them has the others
// dropped.
class ClassChats {
 public:
  // Lines kept per chat.
  static constexpr size_t kLines = 100;
  // A student's lines taken at once, and then one a second.
  static constexpr int kBurstLines = 20;
  static constexpr int64_t kLineEveryMs = 1000;

  struct Place {
    uint32_t chat = 0;  // 0: in no chat
    const char* member = "";
  };
  // Lines of a student dropped for coming too fast, told once they are over.
  struct Dropped {
    uint32_t session = 0;
    int lines = 0;
  };

  // NC 20 with a new id, named by the createChat it answers (`tag`: that command's first field).
  void Create(uint32_t id, const std::string& name, const std::string& tag, ClassChanges* changed);
  bool Exists(uint32_t chat) const { return chats_.count(chat) != 0; }
  // invited (inviteToChat), joined (NC 21) or left (NC 22); `touched`: sessions whose place
  // may have changed.
  void SetMember(uint32_t chat, uint32_t session, const char* state, ClassChanges* changed,
                 std::vector<uint32_t>* touched);
  void Eject(uint32_t chat, uint32_t session, ClassChanges* changed, std::vector<uint32_t>* touched);
  void EjectAll(uint32_t chat, ClassChanges* changed, std::vector<uint32_t>* touched);
  void Close(uint32_t chat, ClassChanges* changed, std::vector<uint32_t>* touched, std::vector<Dropped>* dropped);
  // The session has gone: it leaves every chat.
  void DropSession(uint32_t session, ClassChanges* changed, std::vector<Dropped>* dropped);

  // The teacher's line, as its packet carries it, said under `as`.
  void TeacherLine(uint32_t chat, const std::string& text, const std::string& as, int64_t now, ClassChanges* changed);
  // A student's line (NC 23): its name as written (or its machine's), its machine's name now.
  void StudentLine(uint32_t chat, uint32_t session, const std::string& name, const std::string& machine,
                   const std::string& text, int64_t now, ClassChanges* changed, std::vector<Dropped>* dropped);

  // Drops told once a student has stopped writing too fast for a while.
  void Tick(int64_t now, std::vector<Dropped>* dropped);

  Place PlaceOf(uint32_t session) const;
  // The chat's message (whole but for its lines), or that it is gone.
  std::string Message(uint32_t chat) const;
  // The chat's lines after `after`, in order; the last one's seq in `*last`.
  void LinesAfter(uint32_t chat, uint64_t after, std::vector<SharedText>* lines, uint64_t* last) const;
  // The open chats, in the order made.
  std::vector<uint32_t> Ids() const;

 private:
  struct Member {
    uint64_t seq = 0;  // when it became a member
    const char* state = "invited";
  };
  struct Line {
    uint64_t seq = 0;
    SharedText message;
  };
  struct Chat {
    uint64_t seq = 0;  // when it was made
    std::string name, tag;
    std::map<uint32_t, Member> members;
    std::deque<Line> lines;
  };
  struct Bucket {
    double lines = kBurstLines;
    int64_t at = 0;
    int dropped = 0;
  };

  void AddLine(uint32_t chat, Chat* found, SharedText message, uint64_t seq, ClassChanges* changed);
  bool Take(uint32_t session, int64_t now, std::vector<Dropped>* dropped);
  void Settle(uint32_t session, std::vector<Dropped>* dropped);

  std::map<uint32_t, Chat> chats_;
  std::map<uint32_t, Bucket> buckets_;  // of students that wrote lines, while they are alive
  std::set<uint32_t> dropping_;         // students with lines dropped and not told yet
  uint64_t seq_ = 0;
  uint64_t line_seq_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_CHATS_H
