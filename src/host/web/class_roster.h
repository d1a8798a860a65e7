#ifndef HOST_WEB_CLASS_ROSTER_H
#define HOST_WEB_CLASS_ROSTER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/web/class_pairing.h"
#include "host/web/class_values.h"

namespace host {
namespace web {

// The sessions as every page keeps them (console/src/lib/class/roster.js): for each one
// alive the messages that made its state (announced, connected, locked, registered, its
// help request, ...), and the students that ended, kept until the teacher removes their
// tiles. A student is keyed by its tile: its address, or its id when it has none.
class ClassRoster {
 public:
  // Ended students kept at most: beyond, the oldest goes.
  static constexpr size_t kMaxEnded = 1000;

  enum class Kind { kStudent, kRoom, kBrowse };

  struct Ordered {
    uint64_t seq = 0;
    SharedText text;
  };
  struct Session {
    uint32_t id = 0;
    uint64_t seq = 0;  // when it was announced
    Kind kind = Kind::kBrowse;
    std::string tile;        // a student's tile key
    bool awaiting = false;   // a student that waits for its NC 4 to say its address
    std::string name;        // a student's machine name, from its latest NC 4
    // `keyed`: the NC 4 that gave a student the address it waited for.
    SharedText connect, announced, keyed, connected, platform, site, agent, lock, thumbnail, end;
    Ordered asked, cancelled, answered;  // its registration
    Ordered help;
    int64_t help_at = 0;
  };

  const Session* Find(uint32_t id) const;
  // The session of the room published last, while it lives; 0 when none.
  uint32_t Room() const { return room_; }

  // NC 1: a student, with the connect it answers (if any), or a room or a browse.
  void AddStudent(uint32_t id, const SharedText& announced, const Json::Value& info,
                  const ClassPairing::Connect& connect);
  void Add(uint32_t id, Kind kind, const SharedText& announced);
  // The session leaves without a tile.
  void Remove(uint32_t id);
  // A student's end: its tile stays unless another live student has the same key.
  void EndStudent(uint32_t id, const SharedText& end);

  // A command about a session; false when it is none of these.
  bool ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did);
  // An event about a live session (not its end).
  void ApplyEvent(int nc, uint32_t id, const SharedText& text, const Json::Value& event, int64_t now);
  void Thumbnail(uint32_t id, const SharedText& text);

  std::vector<uint32_t> Ids() const;

  // Ended students first, then live sessions, each in order, as their messages.
  void SnapshotSessions(const Emit& emit) const;
  // Waiting help requests, in the order they came.
  void SnapshotHelp(const Emit& emit) const;
  void SnapshotThumbnails(const Emit& emit) const;

 private:
  bool LiveStudentAt(const std::string& tile) const;
  void DropEnded(const std::string& tile);
  static void EmitSession(const Emit& emit, const Session& session, uint32_t about);

  std::map<uint32_t, Session> sessions_;
  std::map<std::string, Session> ended_;
  std::map<uint64_t, std::string> ended_order_;  // the order they ended in -> tile
  uint64_t seq_ = 0;
  uint32_t room_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_ROSTER_H
