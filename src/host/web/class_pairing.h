#ifndef HOST_WEB_CLASS_PAIRING_H
#define HOST_WEB_CLASS_PAIRING_H

#include <cstddef>
#include <deque>
#include <string>

#include "host/web/class_values.h"

namespace host {
namespace web {

// Pairs commands with the events that answer them, as every page does
// (console/src/lib/class/pairing.js): a connect with its student's NC 1, a createChat with
// its NC 20, a createSurvey with its NC 40; the oldest request waiting is the one answered,
// and NC 3 with ID 0 refuses the connect just made. Requests still waiting go into the
// snapshot after everything else, so that a page waits for the same answers.
class ClassPairing {
 public:
  // Requests kept waiting, at most, of each kind.
  static constexpr size_t kMaxPending = 64;

  // What a connect asks for: the student's address and port (0: none).
  struct Connect {
    SharedText did;
    std::string host;
    int port = 0;
  };

  // A command that waits for an answer; false when it is none of these.
  bool ApplyCommand(const CommandFields& command, const SharedText& did);
  // A student's NC 1 (not one a published room announced): the connect it answers, if any.
  Connect TakeConnect();
  // NC 3 with ID 0.
  void Refused();
  SharedText TakeChat();
  SharedText TakeSurvey();

  void Snapshot(const Emit& emit) const;

 private:
  enum class Maker { kNone, kConnect, kOther };

  std::deque<Connect> connects_;
  std::deque<SharedText> chats_, surveys_;
  Maker last_maker_ = Maker::kNone;
};

// The address and port a connect's rest asks for, as the page reads it.
ClassPairing::Connect ParseConnect(const std::string& rest);
// A port as a student is keyed by it: 1 to 65535, else 0.
int PortOf(int64_t number);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_PAIRING_H
