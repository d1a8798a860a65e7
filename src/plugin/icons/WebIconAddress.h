#ifndef PLUGIN_WEBICONADDRESS_H
#define PLUGIN_WEBICONADDRESS_H

#include <string>

// How the icon loader turns the addresses it meets (the page's site
// addresses, redirect targets, icon links) into a host to ask and a path to
// ask it for. Paths are kept without their leading "/": "" names the root.
namespace webicon {

// Longest path the loader asks for.
constexpr size_t kMaxPathBytes = 2048;

// The host of an address: leading and trailing blanks and an "http://" or
// "https://" (any case) or "//" in front go, and the host ends at the first
// "/", "?" or "#". "http://Example.com/a" gives "Example.com".
std::string ReduceToHost(const std::string& address);

// True for a name the loader may resolve: 1 to 253 letters, digits, '.',
// '-' or '_'. Anything else (blanks, line ends, ports, user names) is no
// host of ours.
bool IsValidHost(const std::string& host);

// Resolves `reference` (an icon link or a redirect target) found while
// asking `baseHost` for `basePath`: "http://h/p", "https://h/p" and "//h/p"
// name host h and path p; "/p" is p on the same host; "p" is p next to
// `basePath`. The fragment goes; surrounding blanks go. False for an empty
// reference, another scheme ("data:", "ftp:"), an empty host or a path
// longer than kMaxPathBytes.
bool ResolveReference(const std::string& reference, const std::string& baseHost,
                      const std::string& basePath, std::string* host, std::string* path);

// The request target for `path` after its "/": "favicon.ico" for the root,
// with blanks, control bytes and bytes past ASCII percent-encoded so that
// nothing from a server can end or extend the request line.
std::string RequestPath(const std::string& path);

}  // namespace webicon

#endif  // PLUGIN_WEBICONADDRESS_H
