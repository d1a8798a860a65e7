// What the console's web server reads itself of a request (its header's bytes without their
// Cookie lines, the token in the target, Host and Origin), and the class it keeps from event
// and command texts, whose messages must all be JSON in UTF-8: the input is split at its first
// two NUL bytes into a header value, a target and the rest.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/web/access_checks.h"
#include "host/web/class_reading.h"
#include "host/web/class_record.h"
#include "host/web/cookie_filter.h"
#include "host/web/page_sync.h"
#include "plugin/encoders/utf8.h"

namespace {

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t first = input.find('\0');
  size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
  const std::string header = input.substr(0, first);
  const std::string target = first == std::string::npos ? input : input.substr(first + 1, second - first - 1);
  const std::string rest = second == std::string::npos ? input : input.substr(second + 1);

  // The whole input as a request's bytes, cut where its own bytes say, and with a small bound.
  host::web::CookieFilter filter(64);
  std::string filtered;
  size_t at = 0;
  while (at < input.size() && !filter.done() && !filter.over()) {
    const size_t piece = 1 + static_cast<uint8_t>(input[at]) % 16;
    const size_t took = filter.Take(input.data() + at, std::min(piece, input.size() - at), &filtered);
    if (took == 0) break;
    at += took;
  }
  g_sink = filtered.size() + filter.cookieBytes();

  std::string value;
  if (host::web::QueryValue(target, "token", &value)) g_sink = value.size();
  g_sink = host::web::TargetPath(target).size();
  g_sink = host::web::HostAllowed(header, {"127.0.0.1", "localhost"}, 8080);
  g_sink = host::web::OriginAllowed(header, target);
  g_sink = host::web::SameSecret(header, "00112233445566778899aabbccddeeff");

  // The same bytes as an event and as a command, then every message the class makes: each
  // one JSON a page can read.
  host::web::ClassRecord record;
  host::web::ClassChanges changed;
  record.ApplyEvent("{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"{\\\"ipAddress\\\":\\\"10.0.0.5\\\"}\"}", 1,
                    &changed);
  record.ApplyCommand("createChat:0:x", 1, &changed);
  record.ApplyEvent("{\"NC\":\"20\",\"ID\":\"196608\"}", 1, &changed);
  record.ApplyEvent(rest, 2, &changed);
  record.ApplyCommand(rest, 3, &changed);
  record.ApplyCommand(target, 3, &changed);
  host::web::PageSync sync;
  sync.Begin(record.Everything());
  std::vector<host::web::SharedText> messages;
  while (sync.Next(record, &messages)) {
  }
  for (const host::web::SharedText& message : messages) {
    Json::Value value;
    if (!host::web::ReadJson(*message, &value) || !value.isObject()) __builtin_trap();
    if (WellFormedUtf8(*message) != *message) __builtin_trap();
  }
  g_sink = messages.size();
  return 0;
}
