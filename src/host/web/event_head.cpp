#include "host/web/event_head.h"

namespace host {
namespace web {

namespace {

constexpr char kCode[] = "{\"NC\":\"";
constexpr char kId[] = ",\"ID\":\"";

bool Skip(const std::string& text, size_t* at, const char* expected, size_t length) {
  if (text.compare(*at, length, expected, length) != 0) return false;
  *at += length;
  return true;
}

// Decimal digits at `*at`, at most 10 and without a leading 0, then the quote that ends them.
bool QuotedNumber(const std::string& text, size_t* at, uint32_t* value) {
  uint64_t number = 0;
  const size_t begin = *at;
  if (begin + 1 < text.size() && text[begin] == '0' && text[begin + 1] != '"') return false;
  while (*at < text.size() && *at - begin < 10 && text[*at] >= '0' && text[*at] <= '9') {
    number = number * 10 + static_cast<uint64_t>(text[*at] - '0');
    ++*at;
  }
  if (*at == begin || *at >= text.size() || text[*at] != '"' || number > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(number);
  ++*at;
  return true;
}

}  // namespace

bool ReadEventHead(const std::string& text, uint32_t* code, uint32_t* id, size_t* end) {
  size_t at = 0;
  uint32_t read_code = 0, read_id = 0;
  if (!Skip(text, &at, kCode, sizeof(kCode) - 1) || !QuotedNumber(text, &at, &read_code) ||
      !Skip(text, &at, kId, sizeof(kId) - 1) || !QuotedNumber(text, &at, &read_id)) {
    return false;
  }
  *code = read_code;
  *id = read_id;
  if (end != nullptr) *end = at;
  return true;
}

}  // namespace web
}  // namespace host
