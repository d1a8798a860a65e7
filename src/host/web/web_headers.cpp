/*
 * Fills in an answer's fields with set, which replaces a header of the same name, so calling it
 * twice leaves one of each.
 */
#include "host/web/web_headers.h"

namespace host {
namespace web {

namespace http = boost::beast::http;

void AddCommonHeaders(http::fields& fields, const std::string& host) {
  fields.set(http::field::server, "tutor_host");
  fields.set("Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
             "worker-src 'self'; connect-src 'self' ws://" + host +
                 "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-Frame-Options", "DENY");
  fields.set("Referrer-Policy", "no-referrer");
  fields.set(http::field::cache_control, "no-store");
}

}  // namespace web
}  // namespace host
