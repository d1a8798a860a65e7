#ifndef HOST_WEB_CLASS_RECORD_H
#define HOST_WEB_CLASS_RECORD_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/web/class_chats.h"
#include "host/web/class_gateway.h"
#include "host/web/class_log.h"
#include "host/web/class_names.h"
#include "host/web/class_pairing.h"
#include "host/web/class_ref.h"
#include "host/web/class_roster.h"
#include "host/web/class_surveys.h"

namespace host {
namespace web {

// The class as the web console keeps it, and the one place its rules are applied: the tiles
// and their students, chats, surveys, names, web lists, icons, gateway answers and the log,
// from the engine's events and the commands pages send. A page is told of each thing that
// changes by one message that carries it whole (Message), made once however many pages are
// told. Kept on the server's thread only; bounded by what is alive.
class ClassRecord {
 public:
  // An event of the engine; `now` in milliseconds since 1970. What changed is added to `changed`.
  void ApplyEvent(const std::string& text, int64_t now, ClassChanges* changed);
  // A command a page sent (or the host's own), before the engine takes it.
  void ApplyCommand(const std::string& command, int64_t now, ClassChanges* changed);

  // What is due by itself by `now` (lines dropped, told once their sender has stopped).
  void Tick(int64_t now, ClassChanges* changed);

  // The message that tells a page of `ref` as it is now; null for a chat's lines or the log,
  // which a page is told of line by line (LinesAfter, LogAfter), and for marks.
  SharedText Message(const ClassRef& ref);
  void LinesAfter(uint32_t chat, uint64_t after, std::vector<SharedText>* lines, uint64_t* last) const {
    chats_.LinesAfter(chat, after, lines, last);
  }
  void LogAfter(uint64_t after, std::vector<SharedText>* entries, uint64_t* last) const {
    log_.After(after, entries, last);
  }
  // Whether the thing is in the class (a mark, a chat's lines and the log always are).
  bool Exists(const ClassRef& ref) const;

  // Everything a page that opens is told of, in order.
  std::vector<ClassRef> Everything() const;
  // The sessions alive, students and gateway sessions.
  std::vector<uint32_t> Sessions() const;

 private:
  void Announce(uint32_t id, const std::string& data, int64_t now, ClassChanges* changed);
  // The student leaves every chat and survey, and the list: without a tile, or (at its end)
  // with its ended tile.
  void Remove(uint32_t id, int64_t now, ClassChanges* changed);
  void End(const Event& event, int64_t now, ClassChanges* changed);
  void Created(const Event& event, int64_t now, ClassChanges* changed);
  void Touched(const std::vector<uint32_t>& sessions, ClassChanges* changed);
  void LogDropped(const std::vector<ClassChats::Dropped>& dropped, int64_t now, ClassChanges* changed);
  void LogGateway(const std::vector<ClassGateway::Ended>& ended, int64_t now, ClassChanges* changed);
  std::string TileMessage(const std::string& key) const;
  void Forget(const ClassChanges& changed, size_t from);

  ClassNames names_;
  ClassPairing pairing_;
  ClassRoster roster_;
  ClassChats chats_;
  ClassSurveys surveys_;
  ClassGateway gateway_;
  ClassLog log_;
  std::unordered_map<ClassRef, SharedText, ClassRefHash> messages_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_RECORD_H
