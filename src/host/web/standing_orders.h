#ifndef HOST_WEB_STANDING_ORDERS_H
#define HOST_WEB_STANDING_ORDERS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pp/browser.h"

namespace host {
namespace web {

// What the web console does for the class on its own, whether no page is open or
// several are: the engine sends the web filter and the approved list only to the
// students connected when it takes them, so the host has the engine send each list set
// to every student that connects later, to that student alone, once per connection.
// Pages do not.
//
// Fed on the server's thread with every command (a page's or the host's own) and
// every event; bounded by the sessions alive.
class StandingOrders {
 public:
  // A command text, before the engine takes it.
  void ApplyCommand(const std::string& command);
  // An event of the engine, with its key.
  void ApplyEvent(const std::string& text, const pp::MessageKey& key);

  // Whether some student connected since its lists were sent.
  bool Due() const { return !due_.empty(); }
  // The commands that send each student what is due (each list at most once); nothing is
  // due after.
  std::vector<std::string> TakeDue();

  // Sessions known to be connected to a student machine.
  size_t Connected() const { return connected_.size(); }

 private:
  enum : unsigned { kFilter = 1, kApproved = 2 };

  void Forget(uint32_t session);
  // A list set now goes to every student connected: none is due it any more.
  void Served(unsigned list);

  // The lists set so far (kFilter, kApproved).
  unsigned set_ = 0;
  std::set<uint32_t> connected_;
  // Students connected and not yet sent the lists they are due, with those lists.
  std::map<uint32_t, unsigned> due_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_STANDING_ORDERS_H
