// Who gets in, decided from a request's header alone: every kind of request against the
// console's own facts, and the pieces it reads (hosts, origins, credentials).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/access_checks.h"
#include "host/web/access_decision.h"

namespace {

using host::web::AccessDecision;
using host::web::AccessFacts;
using host::web::AccessRequest;
using host::web::DecideAccess;

// The right token in each test below. The row for a shortened token drops its first digit with
// substr(1), and the row for a lengthened one appends a digit.
const std::string kToken = "00112233445566778899aabbccddeeff";
// Same length as kToken and different only in the last digit, so a comparison that looks at the
// length or at a leading part alone would take it for the right one and fail the rows that use it.
const std::string kOther = "00112233445566778899aabbccddeefe";

// The default port matches the Host that Request fills in, so a row states a Host only when the
// Host is what it tries. The names carry no port, and the IPv6 one keeps its brackets, the form in
// which ParseHostAndPort returns a name.
AccessFacts Facts(uint16_t port = 8080) {
  AccessFacts facts;
  facts.token = kToken;
  facts.port = port;
  facts.names = {"127.0.0.1", "localhost", "[::1]"};
  return facts;
}

// A request as a browser at 127.0.0.1:8080 sends it; each case changes what it tries.
struct Request {
  // The setters change this in place and return the same object, so they chain on a temporary and
  // the row ends with .r to take the finished request out. Nothing may keep a reference to the
  // temporary beyond the statement.
  AccessRequest r;
  explicit Request(const std::string& target, const std::string& method = "GET") {
    r.method = method;
    r.target = target;
    r.hosts = {"127.0.0.1:8080"};
  }
  // Replaces the Host filled in by the constructor instead of adding to it. Each element stands
  // for one Host header: {} is a request without any, and two elements are a repeated header.
  Request& Hosts(std::vector<std::string> hosts) {
    r.hosts = std::move(hosts);
    return *this;
  }
  // The page's upgrade: its Origin and its subprotocols.
  Request& Upgrade(std::vector<std::string> protocols, std::string origin = "http://127.0.0.1:8080") {
    r.upgrade = true;
    // Each element is the value of one header and may itself be a comma-separated list, so {page +
    // ", " + token} and {page, token} make the same two offers in different framing.
    r.protocols = std::move(protocols);
    // An empty origin adds no Origin header. Any other value replaces what was set before, so a
    // chain that needs several origins must call Origins after Upgrade, as the row with two
    // Origins does.
    if (!origin.empty()) r.origins = {origin};
    return *this;
  }
  Request& Origins(std::vector<std::string> origins) {
    r.origins = std::move(origins);
    return *this;
  }
  // Appends, unlike Hosts and Origins: two calls make two Authorization headers, which is how the
  // row with one right token of two is built.
  Request& Authorization(const std::string& value) {
    r.authorizations.push_back(value);
    return *this;
  }
  // Kept as the raw text of the header, so that a value which is no number, such as 5x, can reach
  // the decision.
  Request& Length(const std::string& value) {
    r.contentLengths.push_back(value);
    return *this;
  }
  // Independent of Length, so a request can claim both framings at once.
  Request& Chunked() {
    r.transferEncoding = true;
    return *this;
  }
};

const AccessDecision::Action kFile = AccessDecision::kServeFile;
const AccessDecision::Action kSocket = AccessDecision::kOpenWebSocket;
const AccessDecision::Action kRedirect = AccessDecision::kRedirect;
const AccessDecision::Action kRefuse = AccessDecision::kRefuse;
const AccessDecision::Action kSignedIn = AccessDecision::kSignedIn;

// Each row is decided on its own, with fresh facts. Rows with several things wrong also pin the
// order of the checks: a POST with a body gets 413 and not 405, the right token under a foreign
// Host gets 403 and not the redirect, and a POST to /signed-in with the right token gets 405.
// Moving a check inside DecideAccess can therefore change a status here even when the request is
// still refused.
TEST(AccessDecisionTest, EachRequestGetsWhatItMayAndNoMore) {
  // The only subprotocol ever expected in an answer. The offer that carries the token is never
  // echoed: when it is the sole offer, the expected protocol is empty.
  const std::string page = "tutor-console";
  // An offer counts as a credential only with this prefix. The bare token offered as a protocol is
  // treated as no credential, hence 401 in that row.
  const std::string token = "token." + kToken;
  struct Case {
    const char* what;
    AccessRequest request;
    AccessDecision::Action action;
    // For credentials, 401 means that none was presented in a form that counts and 403 that one
    // was presented and is wrong: offering only the page's protocol gives 401, adding token. with
    // kOther gives 403. One right credential among wrong ones is enough. A Host or Origin that
    // does not fit is 403 too, whatever the credential.
    int status;
    // Left empty for refusals and for the signed-in answer, where the switch below checks for
    // empty fields instead of comparing this.
    std::string detail;  // the file, the Location or the subprotocol
  } cases[] = {
      // The page's files carry no secret.
      {"the page, no credential", Request("/").r, kFile, 200, "/"},
      {"a file", Request("/app.js").r, kFile, 200, "/app.js"},
      {"HEAD", Request("/style.css", "HEAD").r, kFile, 200, "/style.css"},
      {"POST", Request("/", "POST").r, kRefuse, 405, ""},
      {"/ws without an upgrade", Request("/ws").r, kRefuse, 404, ""},
      // The printed address.
      {"the token", Request("/?token=" + kToken).r, kRedirect, 303, "/#token=" + kToken},
      {"the token on another path", Request("/app.js?token=" + kToken).r, kRedirect, 303, "/#token=" + kToken},
      {"the token under another host's path", Request("//evil.example/?token=" + kToken).r, kRedirect, 303,
       "/#token=" + kToken},
      {"the token among others", Request("/?a=1&token=" + kToken + "&b=2").r, kRedirect, 303, "/#token=" + kToken},
      {"a wrong token", Request("/?token=" + kOther).r, kRefuse, 403, ""},
      {"a token one digit short", Request("/?token=" + kToken.substr(1)).r, kRefuse, 403, ""},
      {"an empty token", Request("/?token=").r, kRefuse, 403, ""},
      {"a token with something after it", Request("/?token=" + kToken + "0").r, kRefuse, 403, ""},
      // The WebSocket: the page's subprotocol, or a program's Bearer.
      {"the page's upgrade", Request("/ws").Upgrade({page + ", " + token}).r, kSocket, 101, page},
      {"the token offered first", Request("/ws").Upgrade({token + "," + page}).r, kSocket, 101, page},
      {"the offers in two headers", Request("/ws").Upgrade({page, token}).r, kSocket, 101, page},
      {"the token only: nothing is answered", Request("/ws").Upgrade({token}).r, kSocket, 101, ""},
      {"a wrong token among the offers", Request("/ws").Upgrade({page + ", token." + kOther + ", " + token}).r,
       kSocket, 101, page},
      {"Bearer", Request("/ws").Upgrade({}).Authorization("Bearer " + kToken).r, kSocket, 101, ""},
      {"bearer, blanks", Request("/ws").Upgrade({}).Authorization("bearer   " + kToken + " ").r, kSocket, 101, ""},
      {"Bearer with the page's protocol", Request("/ws").Upgrade({page}).Authorization("Bearer " + kToken).r,
       kSocket, 101, page},
      {"no credential", Request("/ws").Upgrade({page}).r, kRefuse, 401, ""},
      {"the token in the query is no credential", Request("/ws?token=" + kToken).Upgrade({page}).r, kRefuse, 401,
       ""},
      {"Basic is no credential", Request("/ws").Upgrade({}).Authorization("Basic " + kToken).r, kRefuse, 401, ""},
      {"a wrong token offered", Request("/ws").Upgrade({page + ", token." + kOther}).r, kRefuse, 403, ""},
      {"a wrong Bearer", Request("/ws").Upgrade({}).Authorization("Bearer " + kOther).r, kRefuse, 403, ""},
      {"the token as the protocol's name", Request("/ws").Upgrade({kToken}).r, kRefuse, 401, ""},
      {"the token without its prefix in Bearer's place", Request("/ws").Upgrade({}).Authorization(kToken).r,
       kRefuse, 401, ""},
      {"an upgrade elsewhere", Request("/").Upgrade({page + ", " + token}).r, kRefuse, 404, ""},
      {"an upgrade by POST", Request("/ws", "POST").Upgrade({page + ", " + token}).r, kRefuse, 405, ""},
      // Origin: the page's own.
      {"no Origin", Request("/ws").Upgrade({page + ", " + token}, "").r, kRefuse, 403, ""},
      {"two Origins", Request("/ws").Upgrade({page + ", " + token}).Origins({"http://127.0.0.1:8080",
       "http://127.0.0.1:8080"}).r, kRefuse, 403, ""},
      {"another site's page", Request("/ws").Upgrade({page + ", " + token}, "http://evil.example").r, kRefuse, 403,
       ""},
      {"https", Request("/ws").Upgrade({page + ", " + token}, "https://127.0.0.1:8080").r, kRefuse, 403, ""},
      {"another port's page", Request("/ws").Upgrade({page + ", " + token}, "http://127.0.0.1:8081").r, kRefuse,
       403, ""},
      {"Origin localhost for Host 127.0.0.1", Request("/ws").Upgrade({page + ", " + token}, "http://localhost:8080").r,
       kRefuse, 403, ""},
      {"Origin with a path", Request("/ws").Upgrade({page + ", " + token}, "http://127.0.0.1:8080/").r, kRefuse, 403,
       ""},
      {"Bearer without Origin", Request("/ws").Upgrade({}, "").Authorization("Bearer " + kToken).r, kRefuse, 403,
       ""},
      {"localhost's page", Request("/ws").Hosts({"localhost:8080"}).Upgrade({page + ", " + token},
       "http://LocalHost:8080").r, kSocket, 101, page},
      {"[::1]'s page", Request("/ws").Hosts({"[::1]:8080"}).Upgrade({page + ", " + token}, "http://[::1]:8080").r,
       kSocket, 101, page},
      // Host: the console's names at its port, and one of them.
      {"localhost", Request("/").Hosts({"localhost:8080"}).r, kFile, 200, "/"},
      {"LOCALHOST", Request("/").Hosts({"LOCALHOST:8080"}).r, kFile, 200, "/"},
      {"[::1]", Request("/").Hosts({"[::1]:8080"}).r, kFile, 200, "/"},
      {"another name (DNS rebinding)", Request("/").Hosts({"evil.example:8080"}).r, kRefuse, 403, ""},
      {"another name with the token", Request("/?token=" + kToken).Hosts({"evil.example:8080"}).r, kRefuse, 403, ""},
      {"another name's upgrade", Request("/ws").Hosts({"evil.example:8080"}).Upgrade({page + ", " + token},
       "http://evil.example:8080").r, kRefuse, 403, ""},
      {"our address on another port", Request("/").Hosts({"127.0.0.1:1"}).r, kRefuse, 403, ""},
      {"our address without a port", Request("/").Hosts({"127.0.0.1"}).r, kRefuse, 403, ""},
      {"a port with a leading zero", Request("/").Hosts({"127.0.0.1:08080"}).r, kRefuse, 403, ""},
      {"a name with a user", Request("/").Hosts({"evil@127.0.0.1:8080"}).r, kRefuse, 403, ""},
      {"no Host", Request("/").Hosts({}).r, kRefuse, 403, ""},
      {"an empty Host", Request("/").Hosts({""}).r, kRefuse, 403, ""},
      {"two Hosts", Request("/").Hosts({"127.0.0.1:8080", "evil.example:8080"}).r, kRefuse, 400, ""},
      {"two Hosts, both ours", Request("/").Hosts({"127.0.0.1:8080", "127.0.0.1:8080"}).r, kRefuse, 400, ""},
      // No body, in any framing.
      {"Content-Length 0", Request("/").Length("0").r, kFile, 200, "/"},
      {"a body", Request("/", "POST").Length("5").r, kRefuse, 413, ""},
      {"a Content-Length that is no number", Request("/").Length("5x").r, kRefuse, 400, ""},
      {"Transfer-Encoding", Request("/").Chunked().r, kRefuse, 400, ""},
      {"Transfer-Encoding and Content-Length 0", Request("/").Chunked().Length("0").r, kRefuse, 400, ""},
      {"Transfer-Encoding on the token", Request("/?token=" + kToken).Chunked().r, kRefuse, 400, ""},
      {"Transfer-Encoding on the upgrade", Request("/ws").Upgrade({page + ", " + token}).Chunked().r, kRefuse, 400,
       ""},
      // The page asks whether its token is right: nothing more is said.
      {"signed in", Request("/signed-in").Authorization("Bearer " + kToken).r, kSignedIn, 204, ""},
      {"signed in, one of two right", Request("/signed-in").Authorization("Bearer " + kOther).Authorization("Bearer " + kToken).r,
       kSignedIn, 204, ""},
      {"signed in with another token", Request("/signed-in").Authorization("Bearer " + kOther).r, kRefuse, 403, ""},
      {"signed in without one", Request("/signed-in").r, kRefuse, 401, ""},
      {"signed in from another origin", Request("/signed-in").Authorization("Bearer " + kToken).Origins({"http://127.0.0.1:1"}).r,
       kRefuse, 403, ""},
      {"signed in at another name", Request("/signed-in").Hosts({"evil.example:8080"}).Authorization("Bearer " + kToken).r,
       kRefuse, 403, ""},
      {"signed in, posted", Request("/signed-in", "POST").Authorization("Bearer " + kToken).r, kRefuse, 405, ""},
  };
  for (const Case& c : cases) {
    const AccessDecision decision = DecideAccess(c.request, Facts());
    EXPECT_EQ(decision.action, c.action) << c.what;
    EXPECT_EQ(decision.status, c.status) << c.what;
    // Switches on the expected action, not the one returned, so a wrong decision is still held
    // against the fields its row calls for.
    switch (c.action) {
      case AccessDecision::kServeFile:
        EXPECT_EQ(decision.path, c.detail) << c.what;
        break;
      case AccessDecision::kRedirect:
        // Expected to be the root path whatever path carried the token, so a target starting with
        // //evil.example cannot turn the Location into another host's address. The token moves
        // from the query to the fragment, which browsers do not send to a server.
        EXPECT_EQ(decision.location, c.detail) << c.what;
        break;
      case AccessDecision::kOpenWebSocket:
        EXPECT_EQ(decision.protocol, c.detail) << c.what;
        break;
      case AccessDecision::kSignedIn:
        // A 204 has no body, so the status alone is the answer and words must stay empty as well.
        EXPECT_TRUE(decision.words.empty() && decision.location.empty() && decision.path.empty()) << c.what;
        break;
      case AccessDecision::kRefuse:
        // A refusal says in words what to do, and lets nothing through.
        EXPECT_FALSE(decision.words.empty()) << c.what;
        // These fields would name a file, a redirect or an accepted subprotocol; a refusal that
        // filled one would carry part of a grant.
        EXPECT_TRUE(decision.location.empty() && decision.protocol.empty() && decision.path.empty()) << c.what;
        break;
    }
    // The token leaves only in the Location of the address that carried it.
    if (c.action != AccessDecision::kRedirect) {
      // Searches for the whole token, so this also covers refusals whose words might quote the
      // request's target or headers back.
      EXPECT_EQ(decision.words.find(kToken), std::string::npos) << c.what;
      EXPECT_EQ(decision.location.find(kToken), std::string::npos) << c.what;
    }
    // The Host echoed in the answer's headers is one that names the console.
    if (decision.status != 400 && decision.status != 403 && decision.status != 413) {
      // The comparison is with the header exactly as sent, so LOCALHOST:8080 is expected back in
      // capitals. front() needs at least one Host; the row without any is expected to be 403,
      // which the condition leaves out.
      EXPECT_EQ(decision.host, c.request.hosts.front()) << c.what;
    }
  }
}

// Refused upgrades and refused framing are expected to close, while a plain 404, a 405 with
// Content-Length 0 and the redirect keep the connection for the next request. Bytes of an unread
// body would otherwise be taken for the start of that request.
TEST(AccessDecisionTest, RefusalsThatEndTheConnectionAreThoseThatLeaveItUnread) {
  struct Case {
    const char* what;
    AccessRequest request;
    bool close;
  } cases[] = {
      {"a wrong token", Request("/?token=" + kOther).r, true},
      {"another host", Request("/").Hosts({"evil.example:8080"}).r, true},
      {"a chunked request", Request("/").Chunked().r, true},
      {"a refused upgrade", Request("/ws").Upgrade({"tutor-console"}).r, true},
      {"POST without a body", Request("/", "POST").Length("0").r, false},
      {"/ws without an upgrade", Request("/ws").r, false},
      {"the token", Request("/?token=" + kToken).r, false},
  };
  // Looks at close alone; a row here does not pin the action or the status.
  for (const Case& c : cases) EXPECT_EQ(DecideAccess(c.request, Facts()).close, c.close) << c.what;
}

TEST(AccessDecisionTest, OnPort80AHostAndOriginWithoutAPortAreTheConsoles) {
  // Both offers in one header value, with the right token, so in each row only Host and Origin can
  // decide the outcome.
  const std::string token = "tutor-console, token." + kToken;
  struct Case {
    const char* what;
    std::string host, origin;
    AccessDecision::Action action;
  } cases[] = {
      {"as browsers send them", "127.0.0.1", "http://127.0.0.1", kSocket},
      {"with the port written", "127.0.0.1:80", "http://127.0.0.1:80", kSocket},
      {"Host with it, Origin without", "127.0.0.1:80", "http://127.0.0.1", kSocket},
      {"localhost", "localhost", "http://localhost", kSocket},
      {"another port in Origin", "127.0.0.1", "http://127.0.0.1:8080", kRefuse},
      {"another port in Host", "127.0.0.1:8080", "http://127.0.0.1:8080", kRefuse},
  };
  for (const Case& c : cases) {
    const AccessDecision decision =
        DecideAccess(Request("/ws").Hosts({c.host}).Upgrade({token}, c.origin).r, Facts(80));
    EXPECT_EQ(decision.action, c.action) << c.what;
    // The same Host on a plain request for the page, which has no Origin to fail on. The row with
    // port 8080 only in its Origin is refused as an upgrade but still gets the file; the row with
    // 8080 in its Host is refused both times.
    EXPECT_EQ(DecideAccess(Request("/").Hosts({c.host}).r, Facts(80)).action,
              c.host.find(":8080") == std::string::npos ? kFile : kRefuse)
        << c.what;
  }
}

// A missing port reads as 80, but a colon with nothing after it is an error. Ports run from 1 to
// 65535 in digits only, so 0, 65536 and +80 fail. An IPv6 address needs its brackets, since
// ::1:8080 could not be split into name and port, and the brackets stay part of the name. Blanks
// at either end are not trimmed.
TEST(AccessChecksTest, HostsAndPortsAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    // For the rejected texts this and the port are only fillers; the loop goes on to the next row
    // before comparing them.
    const char* name;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"localhost", true, "localhost", 80},
      {"[::1]:65535", true, "[::1]", 65535},
      {"[::1]", true, "[::1]", 80},
      {"[::ffff:127.0.0.1]:1", true, "[::ffff:127.0.0.1]", 1},
      {"a-b.c_d:9", true, "a-b.c_d", 9},
      {"", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:123456", false, "", 0},
      {"127.0.0.1:80 ", false, "", 0},
      {" 127.0.0.1:80", false, "", 0},
      {"127.0.0.1:8080:1", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[::1", false, "", 0},
      {"[]:80", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1]:8080]", false, "", 0},
      {"[a@b]:80", false, "", 0},
      {"127.0.0.1:+80", false, "", 0},
      {"127.0.0.1/x:80", false, "", 0},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so no row sees what an earlier one parsed.
    host::web::HostAndPort got;
    EXPECT_EQ(host::web::ParseHostAndPort(c.text, &got), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got.name, c.name) << c.text;
    EXPECT_EQ(got.port, c.port) << c.text;
  }
}

// The scheme is matched in any case and must be followed by a blank or tab. Blanks around the
// token are dropped and those inside it kept, so "Bearer  a b" gives "a b". A scheme with no token
// after it is not a Bearer credential at all, which the decision answers with 401 and not 403.
TEST(AccessChecksTest, BearerAndListsAreReadAsWritten) {
  struct Bearer {
    const char* value;
    bool ok;
    const char* token;
  } bearers[] = {
      {"Bearer abc", true, "abc"},       {"BEARER\tabc ", true, "abc"}, {"Bearer  a b", true, "a b"},
      {"Bearer", false, ""},             {"Bearer ", false, ""},         {"Bearerabc", false, ""},
      {"Basic abc", false, ""},          {"", false, ""},
  };
  for (const Bearer& b : bearers) {
    std::string token;
    EXPECT_EQ(host::web::BearerToken(b.value, &token), b.ok) << b.value;
    // The token is compared only when one was found; what a failed call leaves in it is not pinned
    // here.
    if (b.ok) {
      EXPECT_EQ(token, b.token) << b.value;
    }
  }
  std::vector<std::string> items;
  // Five commas make six pieces. The third, the fourth (a blank and a tab) and the last are empty
  // once trimmed and are skipped, which leaves a, b and "c d". Only commas separate, so the blank
  // inside "c d" stays.
  host::web::ForEachListItem(" a ,b,, \t,c d,", [&](const std::string& item) { items.push_back(item); });
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c d"}));
}

}  // namespace
