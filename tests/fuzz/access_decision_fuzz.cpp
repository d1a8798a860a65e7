// Who gets in: the input is a request's head as text ("GET /ws HTTP/1.1", then one
// "Name: value" per line), decided for a console on port 8080 and one on port 80. Besides
// the sanitizers, what must never happen aborts: a WebSocket opened without the token
// offered, a redirect anywhere but the console's page, the token in any other answer.

#include <cstdlib>
#include <string>
#include <vector>

#include "host/web/access_decision.h"

namespace {

// Turns the fuzzer's bytes into one AccessRequest, lets DecideAccess judge it, and tests the
// decision against rules worked out from the request alone. The entry point splits the bytes into
// lines and fills the request; Check then runs on that same request once per port. Each action has
// its own conditions in the switch, and the limits on showing the token and naming a host follow
// it.
const char kToken[] = "00112233445566778899aabbccddeeff";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Calls abort itself rather than assert, so the checks also work in a build with NDEBUG.
void Require(bool holds) {
  if (!holds) abort();
}

// Whether the request offered the token itself, read here without the server's helpers.
bool OfferedToken(const host::web::AccessRequest& request) {
  const std::string protocol = std::string("token.") + kToken;
  for (const std::string& value : request.protocols) {
    size_t at = value.find(protocol);
    while (at != std::string::npos) {
      const size_t end = at + protocol.size();
      // The entry must end right after the token: with one more digit behind it this one does not
      // count, and the search goes on.
      if (end == value.size() || value[end] == ',' || value[end] == ' ' || value[end] == '\t') return true;
      at = value.find(protocol, at + 1);
    }
  }
  for (const std::string& value : request.authorizations) {
    if (value.find(kToken) != std::string::npos) return true;
  }
  return false;
}

void Check(const host::web::AccessRequest& request, uint16_t port) {
  host::web::AccessFacts facts;
  facts.token = kToken;
  facts.port = port;
  facts.names = {"127.0.0.1", "localhost", "[::1]"};
  const host::web::AccessDecision decision = host::web::DecideAccess(request, facts);
  const std::string token = kToken;
  switch (decision.action) {
    case host::web::AccessDecision::kOpenWebSocket:
      Require(request.upgrade && request.method == "GET" && OfferedToken(request));
      Require(request.hosts.size() == 1 && request.origins.size() == 1 && !request.transferEncoding);
      Require(decision.protocol.empty() || decision.protocol == host::web::kPageProtocol);
      break;
    case host::web::AccessDecision::kRedirect:
      // Browsers do not send what follows '#', so the request made by following the redirect no
      // longer has the token in its target.
      Require(decision.location == "/#token=" + token);
      Require(request.target.find("token=" + token) != std::string::npos && !request.upgrade);
      break;
    case host::web::AccessDecision::kServeFile:
      Require(!request.upgrade && (request.method == "GET" || request.method == "HEAD"));
      Require(request.hosts.size() == 1 && !request.transferEncoding);
      break;
    case host::web::AccessDecision::kSignedIn:
      Require(!request.upgrade && request.method == "GET" && OfferedToken(request));
      Require(request.hosts.size() == 1 && !request.transferEncoding && decision.status == 204);
      break;
    case host::web::AccessDecision::kRefuse:
      Require(decision.status >= 400 && decision.status < 500);
      break;
  }
  if (decision.action != host::web::AccessDecision::kRedirect) {
    Require(decision.words.find(token) == std::string::npos && decision.location.empty());
  }
  // A host in the answer is the request's only Host value, byte for byte; with none or several it
  // must be empty.
  Require(decision.host.empty() || (request.hosts.size() == 1 && decision.host == request.hosts.front()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  host::web::AccessRequest request;
  size_t at = 0;
  bool first = true;
  // The last line needs no newline: end becomes the size and at passes it. Empty input still makes
  // one pass, giving an empty method.
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      const size_t space = line.find(' ');
      request.method = line.substr(0, space);
      // "GET /ws HTTP/1.1" has its spaces at 3 and 7, so 3 characters from 4 give "/ws". With a
      // single space the count wraps to the largest size_t and substr takes the rest of the line.
      if (space != std::string::npos) request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
      continue;
    }
    const size_t colon = line.find(':');
    // A blank line is skipped here too, so it does not end the head.
    if (colon == std::string::npos) continue;
    const std::string name = Lower(line.substr(0, colon));
    size_t begin = colon + 1;
    while (begin < line.size() && line[begin] == ' ') ++begin;
    const std::string value = line.substr(begin);
    // Repeated headers are all kept, so DecideAccess sees the duplicates.
    if (name == "host") request.hosts.push_back(value);
    if (name == "origin") request.origins.push_back(value);
    if (name == "authorization") request.authorizations.push_back(value);
    if (name == "sec-websocket-protocol") request.protocols.push_back(value);
    if (name == "content-length") request.contentLengths.push_back(value);
    if (name == "transfer-encoding") request.transferEncoding = true;
    if (name == "upgrade" && Lower(value) == "websocket") request.upgrade = true;
  }
  Check(request, 8080);
  // Port 80 is HTTP's default, which browsers leave out of Host and Origin.
  Check(request, 80);
  return 0;
}
