#include "host/web/access_decision.h"

#include "host/web/access_checks.h"

namespace host {
namespace web {

const char kPageProtocol[] = "tutor-console";
const char kTokenProtocolPrefix[] = "token.";
const char kSignedInPath[] = "/signed-in";

namespace {

AccessDecision Refuse(int status, const char* words, bool close = true) {
  AccessDecision decision;
  decision.action = AccessDecision::kRefuse;
  decision.status = status;
  decision.words = words;
  decision.close = close;
  return decision;
}

// Content-Length as digits: 0, more, or not a number at all.
enum class Length { kZero, kSome, kBad };
Length ReadLength(const std::string& value) {
  if (value.empty()) return Length::kBad;
  bool some = false;
  for (char c : value) {
    if (c < '0' || c > '9') return Length::kBad;
    if (c != '0') some = true;
  }
  return some ? Length::kSome : Length::kZero;
}

struct Credentials {
  bool offered = false;  // a token came, right or wrong
  bool right = false;
  bool pageProtocol = false;
};

// What the upgrade presents: a subprotocol "token.TOKEN" (the page's way: a browser
// sends it to no other port) or "Authorization: Bearer TOKEN" (a program's). Every one
// offered is compared, each in constant time.
Credentials ReadCredentials(const AccessRequest& request, const std::string& token) {
  Credentials found;
  const std::string prefix = kTokenProtocolPrefix;
  for (const std::string& value : request.protocols) {
    ForEachListItem(value, [&](const std::string& item) {
      if (item == kPageProtocol) {
        found.pageProtocol = true;
      } else if (item.compare(0, prefix.size(), prefix) == 0) {
        found.offered = true;
        if (SameSecret(item.substr(prefix.size()), token)) found.right = true;
      }
    });
  }
  for (const std::string& value : request.authorizations) {
    std::string given;
    if (!BearerToken(value, &given)) continue;
    found.offered = true;
    if (SameSecret(given, token)) found.right = true;
  }
  return found;
}

// Whether the Bearer token of a request is the console's: 204, 403, or 401 without one.
// Like the WebSocket, it answers only the page's own origin, when a request names one.
AccessDecision DecideSignedIn(const AccessRequest& request, const AccessFacts& facts) {
  if (request.method != "GET") return Refuse(405, "Only GET is taken here.\n", false);
  for (const std::string& origin : request.origins) {
    if (!OriginAllowed(origin, request.hosts.front())) return Refuse(403, "Only the console's own page may ask.\n");
  }
  bool offered = false;
  bool right = false;
  for (const std::string& value : request.authorizations) {
    std::string given;
    if (!BearerToken(value, &given)) continue;
    offered = true;
    if (SameSecret(given, facts.token)) right = true;
  }
  if (!offered) return Refuse(401, "Ask with the console's token (Authorization: Bearer TOKEN).\n", false);
  if (!right) return Refuse(403, "This token is not the console's: open the address the console printed.\n", false);
  AccessDecision decision;
  decision.action = AccessDecision::kSignedIn;
  decision.status = 204;
  return decision;
}

// The decision once the request is known to name this console.
AccessDecision DecideForConsole(const AccessRequest& request, const AccessFacts& facts) {
  const std::string path = TargetPath(request.target);
  if (request.upgrade) {
    if (request.method != "GET") return Refuse(405, "Only GET and HEAD are taken.\n");
    if (path != "/ws") return Refuse(404, "Not found.\n");
    const Credentials credentials = ReadCredentials(request, facts.token);
    if (!credentials.offered) {
      return Refuse(401, "Open the console at the address it printed when it started (with its token).\n");
    }
    if (!credentials.right) {
      return Refuse(403, "This sign-in is not the console's: open the address the console printed.\n");
    }
    if (request.origins.size() != 1 || !OriginAllowed(request.origins.front(), request.hosts.front())) {
      return Refuse(403, "Only the console's own page may open its WebSocket.\n");
    }
    AccessDecision decision;
    decision.action = AccessDecision::kOpenWebSocket;
    decision.status = 101;
    // Only what the client offered may be answered; the token never is.
    if (credentials.pageProtocol) decision.protocol = kPageProtocol;
    return decision;
  }
  if (path == kSignedInPath) return DecideSignedIn(request, facts);
  if (request.method != "GET" && request.method != "HEAD") return Refuse(405, "Only GET and HEAD are taken.\n", false);
  std::string token;
  if (QueryValue(request.target, "token", &token)) {
    if (!SameSecret(token, facts.token)) {
      return Refuse(403, "This token is not the console's: open the address the console printed.\n");
    }
    // Always to the console's own page, whatever path came: the token goes in the
    // fragment, which the browser keeps to the page and sends to no server.
    AccessDecision decision;
    decision.action = AccessDecision::kRedirect;
    decision.status = 303;
    decision.location = "/#token=" + facts.token;
    decision.words = "Signed in: the console is at /.\n";
    return decision;
  }
  if (path == "/ws") return Refuse(404, "Not found.\n", false);
  // The page's files carry no secret: they need no credential.
  AccessDecision decision;
  decision.action = AccessDecision::kServeFile;
  decision.status = 200;
  decision.path = path;
  return decision;
}

}  // namespace

AccessDecision DecideAccess(const AccessRequest& request, const AccessFacts& facts) {
  // The console takes no bodies: any framing of one is refused, so that no body can be
  // read as the next request.
  if (request.hosts.size() > 1) return Refuse(400, "A request names one Host, not several.\n");
  if (request.transferEncoding) return Refuse(400, "The console takes no request body (Transfer-Encoding).\n");
  for (const std::string& length : request.contentLengths) {
    const Length read = ReadLength(length);
    if (read == Length::kBad) return Refuse(400, "The request's Content-Length cannot be read.\n");
    if (read == Length::kSome) return Refuse(413, "The console takes no request body.\n");
  }
  if (request.hosts.empty() || !HostAllowed(request.hosts.front(), facts.names, facts.port)) {
    return Refuse(403, "This console answers only at its own address.\n");
  }
  AccessDecision decision = DecideForConsole(request, facts);
  decision.host = request.hosts.front();
  return decision;
}

}  // namespace web
}  // namespace host
