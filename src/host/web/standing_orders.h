#ifndef HOST_WEB_STANDING_ORDERS_H
#define HOST_WEB_STANDING_ORDERS_H

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pp/browser.h"

namespace host {
namespace web {

// What the web console does for the class on its own, whether no page is open or
// several are: the engine sends the web filter and the approved list only to the
// students connected when it takes them, so the host sends each list again for the
// students that connect later, once per connection. Pages do not.
//
// Fed on the server's thread with every command (a page's or the host's own) and
// every event; bounded by the sessions alive.
class StandingOrders {
 public:
  // How long the host gathers students that connect before it sends the lists again:
  // the engine sends them to the whole class, so a burst of connects costs one send.
  static constexpr std::chrono::milliseconds kGatherTime{500};

  // A command text, before the engine takes it.
  void ApplyCommand(const std::string& command);
  // An event of the engine, with its key.
  void ApplyEvent(const std::string& text, const pp::MessageKey& key);

  // Whether some student connected since its lists were last sent.
  bool Due() const { return filter_due_ || approved_due_; }
  // The commands that send what is due (each list at most once); nothing is due after.
  std::vector<std::string> TakeDue();

  // Sessions known to be connected to a student machine.
  size_t Connected() const { return connected_.size(); }

 private:
  void Forget(uint32_t session) { connected_.erase(session); }

  // The last command that set each list; empty while none has.
  std::string filter_, approved_;
  bool filter_due_ = false, approved_due_ = false;
  std::set<uint32_t> connected_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_STANDING_ORDERS_H
