#ifndef HOST_WEB_ACCESS_DECISION_H
#define HOST_WEB_ACCESS_DECISION_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace web {

// What the console's web server decides from a request's header alone: who gets in, and
// to what. A pure function, so that every case can be tried without a socket.

// The parts of a request the decision reads; every header that came, in order.
struct AccessRequest {
  std::string method;  // "GET"
  std::string target;  // "/?token=..."
  bool upgrade = false;  // a WebSocket upgrade
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  std::vector<std::string> authorizations;
  std::vector<std::string> protocols;  // Sec-WebSocket-Protocol values, each a list
  std::vector<std::string> contentLengths;
  bool transferEncoding = false;  // any Transfer-Encoding header
};

// What the server knows of itself.
struct AccessFacts {
  std::string token;
  uint16_t port = 0;
  std::vector<std::string> names;  // the host names that name this console: "127.0.0.1", "[::1]", "localhost"
};

struct AccessDecision {
  // kSignedIn: the token presented is right (204, nothing more).
  enum Action { kServeFile, kOpenWebSocket, kRedirect, kSignedIn, kRefuse };
  Action action = kRefuse;
  int status = 400;       // 200, 101, 303, 204 or the refusal's
  std::string words;      // the answer's text (a refusal's, the redirect's)
  std::string path;       // kServeFile: the file asked for
  std::string location;   // kRedirect
  std::string protocol;   // kOpenWebSocket: the subprotocol to answer, or empty
  std::string host;       // the request's Host once it names this console, else empty
  bool close = false;     // the connection ends after the answer, whatever the request asked
};

// The subprotocol the console's page offers beside its token ("token." + TOKEN), and answers.
extern const char kPageProtocol[];
extern const char kTokenProtocolPrefix[];
// Where a page asks whether its token is the console's, when its WebSocket cannot open:
// a host that is down and one that refuses the token look alike to a WebSocket.
extern const char kSignedInPath[];

AccessDecision DecideAccess(const AccessRequest& request, const AccessFacts& facts);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_ACCESS_DECISION_H
