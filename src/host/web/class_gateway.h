#ifndef HOST_WEB_CLASS_GATEWAY_H
#define HOST_WEB_CLASS_GATEWAY_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/web/class_pairing.h"
#include "host/web/class_reading.h"
#include "host/web/class_ref.h"

namespace host {
namespace web {

// What was asked of gateways (browses, the published room, directory queries), with their
// state and answer: the newest kept. A browse's or a query's session ends with its answer; a
// new room ends the one before without a word from the engine.
class ClassGateway {
 public:
  static constexpr size_t kMaxKept = 20;
  // Rows of one answer kept at most.
  static constexpr size_t kMaxRows = 5000;

  // What ended without its answer, for the log.
  struct Ended {
    uint32_t id = 0;
    std::string kind;
    int code = 0, reason = 0;
  };

  // NC 1 of a room or a browse (the room first ends the one before).
  void Opened(uint32_t id, bool room, ClassChanges* changed);
  // Whether the session is a gateway's alive.
  bool Alive(uint32_t id) const { return alive_.count(id) != 0; }
  // An event of a gateway session alive, or of a session never announced (a directory
  // query's, which the pairing pairs): false when it names nothing asked.
  bool ApplyEvent(const Event& event, ClassPairing* pairing, ClassChanges* changed, std::vector<Ended>* ended);
  // closeSession: the session and what it was asked go.
  void Closed(uint32_t id, ClassChanges* changed);

  bool Kept(uint32_t id) const { return ops_.count(id) != 0; }
  std::string Message(uint32_t id) const;
  // Those kept, oldest first.
  std::vector<uint32_t> Ids() const;
  // The gateway sessions alive.
  std::vector<uint32_t> Sessions() const { return std::vector<uint32_t>(alive_.begin(), alive_.end()); }

 private:
  struct Op {
    uint64_t seq = 0;
    std::string kind;
    std::string state = "connecting";
    std::string rows;  // the answer's rows as JSON, or empty
    bool ended = false;
    int code = 0, reason = 0;
  };

  Op& Add(uint32_t id, const std::string& kind, ClassChanges* changed);

  std::map<uint32_t, Op> ops_;
  std::set<uint32_t> alive_;
  uint32_t room_ = 0;
  uint64_t seq_ = 0;
};

// The code an ending event carries: NC 9's Failure, NC 100's SocketError, else its Data.
int EndReason(const Event& event);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_GATEWAY_H
