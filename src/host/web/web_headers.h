#ifndef HOST_WEB_WEB_HEADERS_H
#define HOST_WEB_WEB_HEADERS_H

#include <string>

#include <boost/beast/http/fields.hpp>

namespace host {
namespace web {

// The headers every answer of the console carries, the WebSocket's included: they keep
// the page from running anything but its own files. `host` is the Host it answers at.
void AddCommonHeaders(boost::beast::http::fields& fields, const std::string& host);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_HEADERS_H
