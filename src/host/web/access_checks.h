#ifndef HOST_WEB_ACCESS_CHECKS_H
#define HOST_WEB_ACCESS_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace web {

// What the console's web server reads itself of a request to decide who gets in.
// Everything here takes text from outside as it came and never trusts its length.

// A fresh token of 128 random bits as 32 lowercase hexadecimal digits; empty when
// the system gives no randomness.
std::string NewToken();

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& secret);

// The value of the cookie `name` in a Cookie header ("a=1; b=2"); false when absent.
bool CookieValue(const std::string& header, const std::string& name, std::string* value);

// The value of `name` in the query of a request target ("/path?a=1&token=x");
// false when absent. No percent-decoding: a token is plain hexadecimal.
bool QueryValue(const std::string& target, const std::string& name, std::string* value);

// The target's path, without its query.
std::string TargetPath(const std::string& target);

// Whether a Host header names this console: one of `allowed` ("127.0.0.1:8080"),
// compared without regard to case.
bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed);

// Whether a WebSocket upgrade's Origin is the page's own: "http://" and the request's Host.
bool OriginAllowed(const std::string& origin, const std::string& host);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_ACCESS_CHECKS_H
