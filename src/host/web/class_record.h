#ifndef HOST_WEB_CLASS_RECORD_H
#define HOST_WEB_CLASS_RECORD_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/web/class_chats.h"
#include "host/web/class_names.h"
#include "host/web/class_pairing.h"
#include "host/web/class_roster.h"
#include "host/web/class_surveys.h"
#include "host/web/class_values.h"
#include "pp/browser.h"

namespace host {
namespace web {

// The class as the web console keeps it for a page that opens late. It follows the rules
// of the page's model (console/src/lib/class/) and keeps, for what is alive, the messages
// from which that model rebuilds the very class a page open all along has built, so that a
// page reads a snapshot with the same code as live messages. Its parts keep one thing each,
// as the model's do: the sessions (roster), chats, surveys, names and web lists, and the
// requests waiting for their answer (pairing). Kept on the server's thread only; bounded by
// what is alive.
class ClassRecord {
 public:
  // Lines of a chat kept.
  static constexpr size_t kChatLines = ClassChats::kLines;

  // An event of the engine; the record reads what it is about from its text. `now` is the
  // time in milliseconds since 1970.
  void ApplyEvent(const SharedText& text, const pp::MessageKey& key, int64_t now);
  // A command a page sent (or the host's own), and its `did` message, before the engine
  // takes it.
  void ApplyCommand(const std::string& command, const SharedText& did, int64_t now);

  // The snapshot, in order: each message with its key (thumbnails replaceable).
  void Snapshot(const Emit& emit) const;

  // The ids of the sessions alive, in order.
  std::vector<uint32_t> Sessions() const { return roster_.Ids(); }

  // A host message of the given kind: {"Host":kind} and more members, each a string.
  static SharedText HostMessage(const std::string& kind,
                                const std::vector<std::pair<std::string, std::string>>& members = {}) {
    return web::HostMessage(kind, members);
  }

 private:
  void Announce(uint32_t id, const SharedText& text, const std::string& data);
  // The session leaves every chat and survey, and the list: without a tile, or (a student
  // at its end) with its ended tile.
  void Remove(uint32_t id);
  void End(uint32_t id, const SharedText& text);

  ClassNames names_;
  ClassPairing pairing_;
  ClassRoster roster_;
  ClassChats chats_;
  ClassSurveys surveys_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_RECORD_H
