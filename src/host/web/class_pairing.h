#ifndef HOST_WEB_CLASS_PAIRING_H
#define HOST_WEB_CLASS_PAIRING_H

#include <cstddef>
#include <deque>
#include <string>

#include "host/web/class_roster.h"

namespace host {
namespace web {

// Pairs the requests that are answered later with their answers: a connect with the NC 1 of
// its student (which carries the address without the port asked for), a createChat with its
// NC 20, a createSurvey with its NC 40, a directory query with its first event. The engine
// answers each at once, in order, so the oldest request waiting is the one answered; NC 3
// with ID 0 refuses the request just made.
class ClassPairing {
 public:
  // Requests kept waiting for their answer, at most, of each kind.
  static constexpr size_t kMaxPending = 64;

  struct Made {
    bool asked = false;
    std::string tag;   // the request's first field, as sent
    std::string text;  // a chat's name, a survey's text
  };
  struct Directory {
    bool asked = false;
    std::string kind;  // "getSchools", ...
  };

  // A connect's rest (a JSON text, or ADDRESS:PORT), read as the engine reads it.
  void Connect(const std::string& rest);
  void DirectoryQuery(const std::string& kind);
  // A browse or a room: the next session-making request that is none of the above.
  void OtherSession();
  void Chat(const std::string& tag, const std::string& name);
  void Survey(const std::string& tag, const std::string& text);

  ClassRoster::Connect TakeConnect();
  // NC 3 with ID 0: the request just made made no session.
  void Refused();
  Made TakeChat();
  Made TakeSurvey();
  // The directory query of this kind (or the oldest) that an event of an unknown session answers.
  Directory TakeDirectory(const std::string& kind);

 private:
  enum class Maker { kNone, kConnect, kDirectory, kOther };

  std::deque<ClassRoster::Connect> connects_;
  std::deque<Made> chats_, surveys_;
  std::deque<Directory> directory_;
  Maker last_maker_ = Maker::kNone;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_PAIRING_H
