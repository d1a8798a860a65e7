#ifndef HOST_WEB_CLASS_RECORD_H
#define HOST_WEB_CLASS_RECORD_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pp/browser.h"

namespace host {
namespace web {

typedef std::shared_ptr<const std::string> SharedText;

// The class as the web console keeps it for a page that opens late: for every
// session, chat and survey that is alive, the messages that made its state, so
// that a page reads them with the same code as live ones. Kept on the server's
// thread only; bounded by what is alive.
class ClassRecord {
 public:
  // Lines of a chat kept for a page that opens late.
  static constexpr size_t kChatLines = 100;

  // An event of the engine, with its key (the ids it is about, whether it ends its
  // session). `now` is the time in milliseconds since 1970.
  void ApplyEvent(const SharedText& text, const pp::MessageKey& key, int64_t now);
  // A command a page sent, and its `did` message, before the engine takes it.
  void ApplyCommand(const std::string& command, const SharedText& did, int64_t now);

  // The snapshot, in order: each message with its key (thumbnails replaceable).
  void Snapshot(const std::function<void(const SharedText&, const pp::MessageKey&)>& emit) const;

  // The ids of the sessions alive, in order.
  std::vector<uint32_t> Sessions() const;

  // A host message of the given kind: {"Host":kind} and more members, each a string.
  static SharedText HostMessage(const std::string& kind,
                                const std::vector<std::pair<std::string, std::string>>& members = {});

 private:
  struct Timed {
    int64_t at = 0;
    SharedText text;
  };
  struct Session {
    SharedText announced, connected, platform, registered, site, lock, thumbnail;
    Timed help;
  };
  struct Chat {
    SharedText created, announced;
    std::map<uint32_t, SharedText> membership;
    std::deque<Timed> lines;
  };
  struct Survey {
    SharedText created, announced, sent, results;
    std::map<uint32_t, SharedText> members;
    std::map<uint32_t, Timed> answers;
  };

  void EndSession(uint32_t id);
  void SetNames(const std::string& json);

  std::map<uint32_t, Session> sessions_;
  std::map<uint32_t, Chat> chats_;
  std::map<uint32_t, Survey> surveys_;
  SharedText pending_chat_, pending_survey_;
  SharedText web_filter_, approved_list_;
  // The configured names, by their canonical key.
  std::map<std::string, std::string> names_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_RECORD_H
