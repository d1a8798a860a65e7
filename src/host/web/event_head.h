#ifndef HOST_WEB_EVENT_HEAD_H
#define HOST_WEB_EVENT_HEAD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {
namespace web {

// An event's code and session id from its head as the engine writes it,
// {"NC":"6","ID":"65536",...; pictures are most of the traffic, and are not read whole.
// `*end`, when given, is where the head ends: just past the id's closing quote. False for
// any other text, and for a number written otherwise than the engine writes it (a leading 0,
// more than 10 digits, above 2^32 - 1).
bool ReadEventHead(const std::string& text, uint32_t* code, uint32_t* id, size_t* end = nullptr);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_EVENT_HEAD_H
