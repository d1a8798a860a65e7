// How the console chooses its port beside [::1]: through the binder seam, each case a
// sequence of what the system answers.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <deque>
#include <string>
#include <vector>

#include "host/web/web_listener.h"

namespace {

using boost::system::error_code;
using host::web::ChoosePort;
using host::web::PortBinder;
using host::web::PortChoice;
namespace error = boost::asio::error;

// Answers each bind from a script: the own address's results in turn (each a port, or an
// error), and [::1]'s. Records what was asked.
class ScriptedBinder : public PortBinder {
 public:
  // With port 0 asked and no error, port is what the system is said to have picked. With an error
  // set, port is not read, so the failing row below leaves it 0.
  struct Own {
    uint16_t port;
    error_code ec;
  };
  ScriptedBinder(std::deque<Own> own, std::deque<error_code> ipv6) : own_(std::move(own)), ipv6_(std::move(ipv6)) {}

  error_code BindOwn(uint16_t port, uint16_t* bound) override {
    asked_.push_back("own " + std::to_string(port));
    // Once the script runs out, binds succeed with a port made from the number of calls so far,
    // this one included: a first call gives 40001. Ports of later tries therefore differ.
    const Own next = own_.empty() ? Own{static_cast<uint16_t>(40000 + asked_.size()), error_code()} : own_.front();
    if (!own_.empty()) own_.pop_front();
    if (!next.ec) {
      *bound = port != 0 ? port : next.port;
      ++held_;
    }
    return next.ec;
  }
  void ReleaseOwn() override {
    asked_.push_back("release");
    --held_;
  }
  error_code BindIpv6(uint16_t port) override {
    asked_.push_back("ipv6 " + std::to_string(port));
    // An exhausted script means [::1] is free, so a row lists only the failures that come first.
    const error_code next = ipv6_.empty() ? error_code() : ipv6_.front();
    if (!ipv6_.empty()) ipv6_.pop_front();
    return next;
  }

  // Its size also feeds the made-up ports in BindOwn, so recording another call shifts the port a
  // row expects.
  std::vector<std::string> asked_;
  int held_ = 0;  // own ports bound and not released

 private:
  std::deque<Own> own_;
  std::deque<error_code> ipv6_;
};

// A fixed port gets one try whatever [::1] answers. Port 0 goes round again only on
// address_in_use, and after 64 tries keeps the last port without [::1].
TEST(ChoosePort, IpvSixTakenNeverKeepsTheConsoleFromItsAddress) {
  const error_code inUse = error::address_in_use;
  const error_code noIpv6 = error::address_family_not_supported;
  const error_code denied = error::access_denied;
  // Must outlast the 64 tries: a shorter list would run out and [::1] would count as free.
  const std::deque<error_code> takenEverywhere(70, inUse);
  struct Case {
    const char* what;
    uint16_t port;
    bool withIpv6;
    std::deque<ScriptedBinder::Own> own;
    std::deque<error_code> ipv6;
    bool listening;
    // For the 64-try row, each earlier try logs own, ipv6 and release, so the last own bind is
    // call 63 * 3 + 1 = 190 and gets port 40190. The number holds only if a port is released
    // before the next is bound.
    uint16_t chosen;
    bool ipv6Held;
    int tries;
  } cases[] = {
      {"a port free on both", 8080, true, {}, {}, true, 8080, true, 1},
      {"a port taken on [::1]: started without it", 8080, true, {}, {inUse}, true, 8080, false, 1},
      {"a port in use on its own address", 8080, true, {{0, inUse}}, {}, false, 0, false, 1},
      {"no IPv6 on this system", 8080, true, {}, {noIpv6}, true, 8080, false, 1},
      {"not a loopback address: no [::1]", 8080, false, {}, {inUse}, true, 8080, false, 1},
      {"port 0: the first free on both", 0, true, {{50001, {}}}, {}, true, 50001, true, 1},
      {"port 0: the third port is free on [::1]", 0, true, {{50001, {}}, {50002, {}}, {50003, {}}}, {inUse, inUse},
       true, 50003, true, 3},
      {"port 0: taken on [::1] at every try, the last kept", 0, true, {}, takenEverywhere, true, 40000 + 64 * 3 - 2,
       false, 64},
      {"port 0: no IPv6 is not tried again", 0, true, {{50001, {}}}, {noIpv6}, true, 50001, false, 1},
      {"port 0: [::1] refused otherwise is not tried again", 0, true, {{50001, {}}}, {denied}, true, 50001, false, 1},
      {"port 0 on another address: one try", 0, false, {{50001, {}}}, {}, true, 50001, false, 1},
  };
  for (const Case& c : cases) {
    ScriptedBinder binder(c.own, c.ipv6);
    const PortChoice choice = ChoosePort(binder, c.port, c.withIpv6);
    EXPECT_EQ(choice.listening, c.listening) << c.what;
    EXPECT_EQ(choice.port, c.chosen) << c.what;
    EXPECT_EQ(choice.ipv6, c.ipv6Held) << c.what;
    EXPECT_EQ(choice.tries, c.tries) << c.what;
    // A failed own bind never raises held_, so a refused port must end at 0; a missing or doubled
    // release shows here too.
    EXPECT_EQ(binder.held_, c.listening ? 1 : 0) << c.what << ": every port tried and not kept is let go";
    if (c.listening && !c.ipv6Held && c.withIpv6) {
      EXPECT_TRUE(choice.ipv6Error) << c.what;
    }
  }
}

}  // namespace
