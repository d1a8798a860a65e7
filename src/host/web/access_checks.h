#ifndef HOST_WEB_ACCESS_CHECKS_H
#define HOST_WEB_ACCESS_CHECKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {
namespace web {

// The pieces the console's web server reads itself of a request to decide who gets in.
// Everything here takes text from outside as it came and never trusts its length.

// A fresh token of 128 random bits as 32 lowercase hexadecimal digits; empty when
// the system gives no randomness.
std::string NewToken();

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& secret);

// The value of `name` in the query of a request target ("/path?a=1&token=x");
// false when absent. No percent-decoding: a token is plain hexadecimal.
bool QueryValue(const std::string& target, const std::string& name, std::string* value);

// The target's path, without its query.
std::string TargetPath(const std::string& target);

// A host as a Host header or an Origin names it: "127.0.0.1:8080", "[::1]:8080", or
// "localhost" (port 80, which browsers leave out).
struct HostAndPort {
  std::string name;  // as written, brackets of an IPv6 address included
  uint16_t port = 0;
};
// False when the text is not a host and port: empty, blanks, a bad port, anything after it.
bool ParseHostAndPort(const std::string& text, HostAndPort* out);

// An address as a Host header names it: an IPv6 address in brackets ("[::1]").
std::string HostName(const std::string& address);

// Whether a Host header names this console: one of `names` ("127.0.0.1", "[::1]"),
// compared without regard to case, with `port`.
bool HostAllowed(const std::string& host, const std::vector<std::string>& names, uint16_t port);

// Whether an Origin is the page's own: "http://" and the request's Host (the same
// name and port, a missing port being 80).
bool OriginAllowed(const std::string& origin, const std::string& host);

// Calls `each` for every item of a comma-separated header value, blanks around it
// trimmed, empty items skipped.
void ForEachListItem(const std::string& value, const std::function<void(const std::string&)>& each);

// The credential of "Authorization: Bearer TOKEN" (the scheme without regard to case);
// false for any other form.
bool BearerToken(const std::string& authorization, std::string* token);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_ACCESS_CHECKS_H
